// tests/testing/process_state.h
// One reset of what a process keeps between tests, and the fixture of the tests that run
// parts of the service inside the test process.
#pragma once
#include <string>

#include "tests/testing/test_root.h"

namespace vlzt::testing {

// Puts the process back as a service process finds itself before its start: the shared
// service state (settings, events, counters), the clock, every setting, template and date
// format a subsystem reads once and keeps, and the channels, sinks and hooks tests install.
void ResetProcessState();

// A machine root and the service state reset, with the folders of a fresh installation in
// the scratch folder: Home, its data, pages and images folders (made), and a computer name.
class ServiceFixture : public TestRoot {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace vlzt::testing
