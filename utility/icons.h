// utility/icons.h
// The utility's icons, drawn here so that they look the same under every desktop theme.
#pragma once
#include <QIcon>

namespace vlzt {

QIcon ApplicationIcon();
// The three service buttons of the sheet.
QIcon ReportsIcon();
QIcon StartIcon();
QIcon StopIcon();
QIcon LogFileIcon();
// The tab icon of page `pageIndex` (0 Event Logs/Files, 1 Logging, 2 Alerting, 3 Settings).
QIcon PageIcon(int pageIndex);

}  // namespace vlzt
