// utility/check_icons.cpp
#include "utility/check_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

#include "utility/check_record.h"
#include "utility/icons.h"

namespace vlzt {
namespace {

// A round badge with a white mark on it.
void Badge(QPainter& p, const QColor& fill, const QColor& rim) {
  // Draws only the filled circle. It leaves a thick white round-capped pen on the painter, so the
  // caller's next lines draw the mark on top; the caller must call this before drawing the mark.
  p.setPen(QPen(rim, 1.5));
  p.setBrush(fill);
  p.drawEllipse(QRectF(2, 2, 28, 28));
  p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

// A padlock whose body carries a mark.
void Padlock(QPainter& p, const QColor& body) {
  p.setPen(QPen(QColor(110, 110, 110), 3));
  p.setBrush(Qt::NoBrush);
  // Qt measures arc angles in sixteenths of a degree, so 180 * 16 is a half circle drawn over the
  // top as the shackle. The legs below run to y 15, overlapping the body that starts at y 14.
  p.drawArc(QRectF(9, 3, 14, 16), 0, 180 * 16);
  p.drawLine(QPointF(9, 11), QPointF(9, 15));
  p.drawLine(QPointF(23, 11), QPointF(23, 15));
  p.setPen(QPen(body.darker(150), 1.5));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(5, 14, 22, 16), 3, 3);
  // Like Badge, this ends with a white pen so that the caller's tick or cross is drawn on the
  // body.
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

}  // namespace

QIcon EventLogIcon() {
  return DrawnIcon([](QPainter& p) {
    // A bound book of records.
    p.setPen(QPen(QColor(60, 60, 90), 1.5));
    p.setBrush(QColor(70, 110, 170));
    p.drawRoundedRect(QRectF(5, 2, 22, 28), 2, 2);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(10, 6, 14, 20));
    p.setPen(QPen(QColor(70, 110, 170), 2));
    // Four ruled lines, at y 10, 14, 18 and 22.
    for (int y = 10; y <= 22; y += 4) p.drawLine(QPointF(12.5, y), QPointF(21.5, y));
  });
}

QIcon TextFileIcon() {
  return DrawnIcon([](QPainter& p) {
    QPainterPath sheet;
    sheet.moveTo(6, 2);
    sheet.lineTo(20, 2);
    sheet.lineTo(27, 9);
    sheet.lineTo(27, 30);
    sheet.lineTo(6, 30);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(90, 90, 90), 1.5));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    // These two lines draw the fold of the top-right corner that the path cut off.
    p.drawLine(QPointF(20, 2), QPointF(20, 9));
    p.drawLine(QPointF(20, 9), QPointF(27, 9));
    p.setPen(QPen(QColor(40, 40, 40), 2));
    // Four text lines at y 13, 17, 21 and 25. The last one stops at x 17, so it looks like the
    // short end of a paragraph.
    for (int y = 13; y <= 25; y += 4) p.drawLine(QPointF(10, y), QPointF(y == 25 ? 17 : 23, y));
  });
}

QIcon ErrorEventIcon() {
  return DrawnIcon([](QPainter& p) {
    Badge(p, QColor(205, 40, 40), QColor(130, 20, 20));
    p.drawLine(QPointF(11, 11), QPointF(21, 21));
    p.drawLine(QPointF(21, 11), QPointF(11, 21));
  });
}

QIcon WarningEventIcon() {
  return DrawnIcon([](QPainter& p) {
    const QPointF triangle[] = {{16, 2}, {30, 28}, {2, 28}};
    p.setPen(QPen(QColor(150, 110, 0), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(245, 200, 40));
    p.drawPolygon(triangle, 3);
    p.setPen(QPen(QColor(40, 40, 40), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 11), QPointF(16, 19));
    // With a round cap of width 3.5, the single point becomes the dot of the exclamation mark.
    p.drawPoint(QPointF(16, 24));
  });
}

QIcon InformationEventIcon() {
  return DrawnIcon([](QPainter& p) {
    Badge(p, QColor(40, 100, 200), QColor(20, 60, 130));
    p.drawLine(QPointF(16, 14), QPointF(16, 23));
    p.drawPoint(QPointF(16, 9));
  });
}

QIcon AuditSuccessIcon() {
  return DrawnIcon([](QPainter& p) {
    Padlock(p, QColor(220, 170, 30));
    const QPointF tick[] = {{10.5, 22}, {14.5, 26}, {21.5, 18}};
    p.drawPolyline(tick, 3);
  });
}

QIcon AuditFailureIcon() {
  return DrawnIcon([](QPainter& p) {
    Padlock(p, QColor(190, 60, 50));
    p.drawLine(QPointF(12, 18), QPointF(20, 26));
    p.drawLine(QPointF(20, 18), QPointF(12, 26));
  });
}

QIcon IncludePhraseIcon() {
  return DrawnIcon([](QPainter& p) {
    Badge(p, QColor(50, 160, 70), QColor(25, 100, 40));
    p.drawLine(QPointF(16, 9), QPointF(16, 23));
    p.drawLine(QPointF(9, 16), QPointF(23, 16));
  });
}

QIcon ExcludePhraseIcon() {
  return DrawnIcon([](QPainter& p) {
    Badge(p, QColor(200, 50, 50), QColor(130, 20, 20));
    p.drawLine(QPointF(9, 16), QPointF(23, 16));
  });
}

// Types 0, 1, 2 and 5 get the book icon; every other value, including ones out of range, gets the
// file icon.
QIcon LogTypeIcon(int logType) { return IsEventLogType(logType) ? EventLogIcon() : TextFileIcon(); }

// For the security log, index 0 is success and any other index is failure. For all other types, 0
// is error, 1 is warning, and every other value, including -1, is information. The log type is not
// checked against the event log types here.
QIcon EventTypeIcon(int logType, int eventTypeIndex) {
  if (logType == kSecurityLog) return eventTypeIndex == 0 ? AuditSuccessIcon() : AuditFailureIcon();
  switch (eventTypeIndex) {
    case 0:
      return ErrorEventIcon();
    case 1:
      return WarningEventIcon();
    default:
      return InformationEventIcon();
  }
}

}  // namespace vlzt
