// utility/test_alerts.h
// The utility's test alerts: a temporary stored message with test values, passed through the
// service's own notification and Alert Engine code (the same libraries), each step reported
// to a progress sink.
#pragma once
#include <cstdint>
#include <string>

#include "protocols/smtp_client.h"  // ProgressSink

namespace vlzt {

// Makes the alerting code ready for tests in this process: the home directory (where the
// temporary and compiled files go) and the computer name. Run on the thread that owns the
// windows, before a test starts.
void PrepareTestAlerts();

// Writes the temporary stored message file of a test into `home` under a new, unpredictable
// name ("<prefix><process id>.<random>.tmp", created exclusively, readable by its owner only)
// and returns its path; "" (logged under `module` and `function`) when it cannot be written.
std::string WriteTestMessageFile(const std::string& home, const char* prefix, int32_t alertAction,
                                 const std::string& userId, const char* module, const char* function);

// Runs Alert Engine entry `specification` of kind position `kind` for a test alert; `server`
// is the server being configured ("" this computer). 1 when it ran.
int TestAlertEngine(const std::string& specification, int kind, const ProgressSink& progress,
                    const std::string& server);

// Sends a test notification: `kind` 1 an e-mail to `recipient` through `server`:`port` from
// `sender`, otherwise a network message to `recipient` from computer `server`. 1 when sent.
int TestNotification(int kind, const std::string& server, const std::string& sender, const std::string& recipient,
                     uint32_t port, const ProgressSink& progress);

}  // namespace vlzt
