// platform/thread_safety.h
// Which lock guards which data, said in the code so that the compiler checks it: clang's
// -Wthread-safety (run by the test suite over every file that uses these) reports a guarded
// member touched without its lock, and a function called without the lock it requires.
// Other compilers ignore the annotations.
#pragma once
#include <mutex>

#if defined(__clang__)
#define VLZT_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VLZT_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) VLZT_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY VLZT_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) VLZT_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) VLZT_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) VLZT_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VLZT_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VLZT_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VLZT_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VLZT_THREAD_ATTRIBUTE(lock_returned(x))

namespace vlzt::platform {

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for the length of a scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace vlzt::platform
