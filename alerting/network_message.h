// alerting/network_message.h
// Alert network messages: a stored alert sent as a network message to the network message
// recipients of its level, from the computer named in NetSend Server.
#pragma once
#include <string>

#include "protocols/smtp_client.h"

namespace vlzt {

// Sends the stored message `file` to every network message recipient (NetSend<n>) of its
// level whose schedule covers the present moment, or to the recipient list `recipients`
// instead when that is not empty. The text is the built-in alert text, or the MessageText
// template (read at the first alert network message of the process and kept) with the
// alert's place-markers. An alert whose message quotes an earlier alert of this service is
// not sent (logged as a repeated error), so the service never alerts on its own messages.
// 1 when the messages were handed over (whether or not each recipient was reached), nobody
// was due or the alert was a repeated error; 0 (logged) only when no text could be made.
int SendNetworkMessageFromFile(const std::string& file, const std::string& recipients = "",
                               const ProgressSink& progress = nullptr);

// Sends `message` to each recipient of `recipients` (split at "," and line feeds, blanks
// around a name ignored) from the computer of NetSend Server (empty: this computer). A
// recipient that cannot be reached is logged and skipped. `title` is not part of the text.
// 1 after every recipient was tried; 0 (logged) only when memory ran out.
int SendNetworkMessage(const std::string& title, const std::string& message,
                       const std::string& recipients, const ProgressSink& progress = nullptr);

// The configuration utility's test message: the stored message `file` as a network message
// to `recipient` alone, sent from the computer `server` (empty: this one) instead of NetSend
// Server. The text is the MessageText template (read now) with the place-markers, or the
// built-in text marked as a test. Each step is shown in `progress`; log lines carry the
// module vlZTNetSendCFG. 1 when the message was delivered, else 0.
int SendNetworkMessageFromFileCFG(const std::string& file, const std::string& recipient, const std::string& server,
                                  const ProgressSink& progress);
// Sends `message` to `recipient` from `server` (empty: this computer); 1 when delivered.
int SendNetworkMessageCFG(const std::string& message, const std::string& recipient, const std::string& server,
                          const ProgressSink& progress);

// Makes SendNetworkMessageFromFile the network message channel of TriggerAlertFromFile
// (alert_notification.h).
void InstallNetworkMessageChannel();

// Forgets the kept MessageText, so the next alert network message reads it again (tests,
// reconfiguration).
void ForgetNetworkMessageTemplate();

}  // namespace vlzt
