// utility/icons.h
// The utility's icons, drawn here so that they look the same under every desktop theme.
#pragma once
#include <QIcon>
#include <QPainter>
#include <functional>

namespace vlzt {

// An icon drawn by `draw` on a 32 x 32 canvas; it carries that and a 16 x 16 rendering.
QIcon DrawnIcon(const std::function<void(QPainter&)>& draw);

QIcon ApplicationIcon();
// The three service buttons of the sheet.
QIcon ReportsIcon();
QIcon StartIcon();
QIcon StopIcon();
QIcon LogFileIcon();
// The tab icon of page `pageIndex` (0 Event Logs/Files, 1 Logging, 2 Alerting, 3 Settings).
QIcon PageIcon(int pageIndex);

}  // namespace vlzt
