#!/usr/bin/env python3
"""Checks the lock annotations: every source file that uses platform/thread_safety.h (itself
or through a header of its own module) is compiled by clang with -Wthread-safety as an
error, syntax only. `--self-test` plants a guarded member touched without its lock and
expects the check to fail on it."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FOLDERS = ["platform", "support", "protocols", "console", "alerting", "alertengine", "monitors",
           "summary", "web", "service", "tools"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
FLAGS = ["-std=c++20", "-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety"]


def compiler():
    for name in ("clang++", "clang++-14", "clang++-15", "clang++-16"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("check_thread_safety: clang++ is needed (packaging/install-deps.sh installs it)")


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def annotated_sources(root):
    """The .cpp files that include thread_safety.h, directly or through one header."""
    headers = set()
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if name.endswith(".h") and "platform/thread_safety.h" in includes(os.path.join(dirpath, name)):
                    headers.add(os.path.relpath(os.path.join(dirpath, name), root))
    headers.add("platform/thread_safety.h")
    sources = []
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                path = os.path.join(dirpath, name)
                if name.endswith(".cpp") and headers.intersection(includes(path)):
                    sources.append(path)
    return sorted(sources)


def check(root, sources):
    cxx = compiler()
    failed = 0
    for path in sources:
        result = subprocess.run([cxx, *FLAGS, "-I", root, path], capture_output=True, text=True)
        if result.returncode != 0:
            failed += 1
            sys.stderr.write(result.stderr)
    return failed


def self_test(root):
    planted = """#include "platform/thread_safety.h"
struct Counter {
  vlzt::platform::Mutex mutex;
  int value GUARDED_BY(mutex) = 0;
  void Bump() { ++value; }  // no lock held
};
"""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "planted.cpp")
        with open(path, "w") as f:
            f.write(planted)
        if check(root, [path]) == 0:
            print("the check passed a guarded member touched without its lock")
            return 1
        with open(path, "w") as f:
            f.write(planted.replace("{ ++value; }", "{ vlzt::platform::MutexLock lock(mutex); ++value; }"))
        if check(root, [path]) != 0:
            print("the check refused a guarded member touched under its lock")
            return 1
    print("thread-safety check: the planted fault was found")
    return 0


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), "..", ".."))
    if "--self-test" in sys.argv:
        return self_test(root)
    sources = annotated_sources(root)
    failed = check(root, sources)
    print(f"thread-safety check: {len(sources)} files, {failed} with faults")
    return 1 if failed or not sources else 0


if __name__ == "__main__":
    sys.exit(main())
