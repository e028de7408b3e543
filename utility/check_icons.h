// utility/check_icons.h
// Icons of the monitored logs page and its check editor: the kinds of log, the event types
// and the two kinds of phrase. Drawn here, as the utility's other icons are.
#pragma once
#include <QIcon>

namespace vlzt {

QIcon EventLogIcon();
QIcon TextFileIcon();
QIcon ErrorEventIcon();
QIcon WarningEventIcon();
QIcon InformationEventIcon();
QIcon AuditSuccessIcon();
QIcon AuditFailureIcon();
// A phrase that must be present, and one that excludes a record.
QIcon IncludePhraseIcon();
QIcon ExcludePhraseIcon();

// The icon of a log type's line (an event log or a file) and of an event type's line.
QIcon LogTypeIcon(int logType);
QIcon EventTypeIcon(int logType, int eventTypeIndex);

}  // namespace vlzt
