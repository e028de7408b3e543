// Alerts per second into the queue through NotifyError, stored messages delivered per second
// by the alert-notification thread with only the file channels configured, and place-marker
// expansion of large texts, plain and quoted for the shell.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "alerting/alert_log.h"
#include "alerting/alert_notification.h"
#include "alerting/stored_messages.h"
#include "alerting/substitution.h"
#include "console/activity.h"
#include "platform/machine_root.h"
#include "support/service_state.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time elapsed since `start`, in seconds, on the steady clock.
double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Queues `count` alerts with a message of `size` bytes; returns alerts per second.
double QueueAlerts(int count, size_t size) {
  // One template message, copied on every iteration because NotifyError cleans the message it is
  // given in place.
  std::string text(size, 'm');
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::string message = text;
    // Error type 4 and alert level 4 for every alert; the title carries the index, so each stored
    // message has a different title.
    vlzt::NotifyError(4, 4, 0, "Bench check " + std::to_string(i), "Application", message, "Application",
                      "Application log", "Bench check", 0);
  }
  return count / Seconds(start);
}

// Runs the thread over the queued alerts until it goes idle; returns alerts per second.
double DeliverQueued(int count) {
  std::mutex m;
  std::condition_variable cv;
  bool idle = false;
  // The thread's activity text "Waiting for notification" is the only signal taken as idle,
  // meaning the queued alerts have been handled; every other text is ignored.
  vlzt::SetActivitySink([&](int, const std::string& text) {
    if (text == "Waiting for notification") {
      std::lock_guard<std::mutex> lock(m);
      idle = true;
      cv.notify_all();
    }
    return 1;
  });
  // Clears SendErrorEvent before the thread starts. The start time includes the thread's creation,
  // so the rate covers start-up as well as delivery.
  vlzt::ServiceStateRecord& s = vlzt::ServiceState();
  s.SendErrorEvent.Reset();
  auto start = Clock::now();
  std::thread t(vlzt::AlertNotification);
  s.ThreadsReleased.Set();
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return idle; });
  }
  double rate = count / Seconds(start);
  // Stops the thread, then resets both events so that the next DeliverQueued call starts a thread
  // that is not told to stop at once.
  s.StopServerEvent.Set();
  t.join();
  s.StopServerEvent.Reset();
  s.ThreadsReleased.Reset();
  // Removes the sink, whose lambda refers to this function's locals, before they go out of scope.
  vlzt::SetActivitySink(nullptr);
  return rate;
}

template <typename F>
double PerSecond(int count, F&& op) {
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) op();
  return count / Seconds(start);
}

}  // namespace

int main() {
  // A fresh temporary directory per run; everything written under it is removed by the remove_all
  // at the end.
  char dir[] = "/tmp/vlzt-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string base = dir;
  setenv("VLZT_ROOT", (base + "/root").c_str(), 1);
  vlzt::vlZTLog_SetLevel(1);
  vlzt::ServiceStateRecord& s = vlzt::ServiceState();
  s.DataDirectory = base + "/data";
  s.ComputerName = "BENCH";
  vlzt::platform::MakeDirectories(s.DataDirectory);
  // 100000 stored-message numbers is far more than the 1000 and 20 alerts queued, so NotifyError
  // never has to wait for a queued number to be delivered.
  vlzt::vlZTREG_WriteNumber(vlzt::kProductKey, "MaxStoredMsgs", 100000);
  vlzt::vlZTREG_WriteFlag(vlzt::kAlertLoggingKey, "EnableAlertLogging", 1);
  vlzt::vlZTREG_WriteString(vlzt::kAlertLoggingKey, "AlertDataFile", base + "/alerts.csv");

  constexpr int kSmall = 1000;
  double queued = QueueAlerts(kSmall, 200);
  double delivered = DeliverQueued(kSmall);
  std::printf("NotifyError into the queue, 200-byte messages: %8.0f alerts/s\n", queued);
  std::printf("delivered by the thread (alert data file + alert log): %8.0f alerts/s\n", delivered);

  constexpr int kLarge = 20;
  double queuedLarge = QueueAlerts(kLarge, 1 << 20);
  double deliveredLarge = DeliverQueued(kLarge);
  std::printf("NotifyError into the queue, 1 MB messages: %8.1f alerts/s\n", queuedLarge);
  std::printf("delivered by the thread, 1 MB messages: %8.1f alerts/s\n", deliveredLarge);

  vlzt::SubstitutionRecord record;
  record.Message = std::string(1 << 20, 'e');
  record.Title = "Bench check";
  std::string templ;
  // 5000 repeats of three markers make 15000: "server" matches SERVER regardless of case, and
  // NOSUCH becomes "[not defined]". The final ERROR adds the 1 MB message.
  for (int i = 0; i < 5000; ++i) templ += "<$$TITLE> <$$server> <$$NOSUCH> ";
  templ += "<$$ERROR>";
  std::string out;
  double expand = PerSecond(50, [&] { vlzt::SubstituteParamsForString_Dynamic(4, templ, out, record); });
  std::printf("expand 15000 markers + a 1 MB message (%zu bytes out): %8.1f /s\n", out.size(), expand);
  double shell = PerSecond(50, [&] { vlzt::SubstituteParamsForShell(4, templ, out, record); });
  // The ratio compares the quoted expansion with the plain one over the same template.
  std::printf("the same as a /bin/sh command, each value quoted for its place: %8.1f /s (%.2f x the plain "
              "expansion)\n",
              shell, shell / expand);
  std::string unclosed;
  // Each "<$$X" lacks its '>', so the first search for '>' fails and the walk copies the whole
  // remaining 800 KB as text in one step.
  for (int i = 0; i < 200000; ++i) unclosed += "<$$X";
  double open = PerSecond(20, [&] { vlzt::SubstituteParamsForString_Dynamic(4, unclosed, out, record); });
  std::printf("expand 200000 unclosed openings (800 KB): %8.1f /s\n", open);

  std::filesystem::remove_all(base);
  return 0;
}
