// utility/icons.cpp
#include "utility/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace vlzt {
namespace {

// Draws on a 32 x 32 canvas; the icon carries that and a 16 x 16 rendering.
QIcon Drawn(const std::function<void(QPainter&)>& draw) {
  // Each size is painted on its own at scale 0.5 or 1, so the 16-pixel form is drawn from the
  // shapes rather than shrunk from the 32-pixel one. The transparent fill leaves everything
  // outside the shapes clear. The painter ends before the pixmap is added because it is still
  // painting on it until then.
  QIcon icon;
  for (int size : {16, 32}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    draw(p);
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// A sheet with its top right corner cut off: the two lines from (20,2) draw the fold. The loop
// draws text lines at y 13, 17, 21 and 25, the last one shorter and ending at x 18.
void Page(QPainter& p, const QColor& lines) {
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
  p.drawLine(QPointF(20, 2), QPointF(20, 9));
  p.drawLine(QPointF(20, 9), QPointF(27, 9));
  p.setPen(QPen(lines, 2));
  for (int y = 13; y <= 26; y += 4) p.drawLine(QPointF(10, y), QPointF(y == 25 ? 18 : 23, y));
}

}  // namespace

QIcon ApplicationIcon() {
  return Drawn([](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(32, 84, 150));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Seven points of a pulse trace, drawn in white across the rounded blue square.
    const QPointF pulse[] = {{4, 17}, {10, 17}, {13, 9}, {17, 25}, {20, 14}, {22, 17}, {28, 17}};
    p.drawPolyline(pulse, 7);
  });
}

QIcon ReportsIcon() {
  return Drawn([](QPainter& p) {
    p.setPen(QPen(QColor(20, 70, 140), 2));
    p.setBrush(QColor(110, 170, 230));
    // A globe: the outline, an inner ellipse as a meridian, the two axes and two lines of
    // latitude.
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(10, 3, 12, 26));
    p.drawLine(QPointF(16, 3), QPointF(16, 29));
    p.drawLine(QPointF(3, 16), QPointF(29, 16));
    p.drawLine(QPointF(6, 9), QPointF(26, 9));
    p.drawLine(QPointF(6, 23), QPointF(26, 23));
  });
}

QIcon StartIcon() {
  return Drawn([](QPainter& p) {
    p.setPen(QPen(QColor(20, 110, 30), 1.5));
    p.setBrush(QColor(50, 170, 60));
    const QPointF triangle[] = {{8, 4}, {28, 16}, {8, 28}};
    p.drawPolygon(triangle, 3);
  });
}

QIcon StopIcon() {
  return Drawn([](QPainter& p) {
    p.setPen(QPen(QColor(140, 20, 20), 1.5));
    p.setBrush(QColor(210, 45, 45));
    p.drawRoundedRect(QRectF(5, 5, 22, 22), 3, 3);
  });
}

QIcon LogFileIcon() { return Drawn([](QPainter& p) { Page(p, QColor(60, 110, 190)); }); }

QIcon PageIcon(int pageIndex) {
  switch (pageIndex) {
    case 0:
      // A grey page with a red disc in its lower right corner holding a white exclamation mark,
      // made of a line and a point.
      return Drawn([](QPainter& p) {
        Page(p, QColor(120, 120, 120));
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(QColor(200, 40, 40));
        p.drawEllipse(QRectF(15, 15, 15, 15));
        p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(22.5, 18), QPointF(22.5, 23.5));
        p.drawPoint(QPointF(22.5, 27));
      });
    case 1:
      return Drawn([](QPainter& p) {
        p.setPen(QPen(QColor(60, 60, 110), 1.5));
        p.setBrush(QColor(150, 160, 220));
        // A cylinder: the body rectangle and its bottom ellipse. The outlineless rectangle then
        // paints over the upper half of that ellipse inside the body so that only its lower arc
        // shows, and the top ellipse comes last as the lid.
        p.drawRect(QRectF(5, 8, 22, 18));
        p.drawEllipse(QRectF(5, 21, 22, 8));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(5.75, 20, 20.5, 4));
        p.setPen(QPen(QColor(60, 60, 110), 1.5));
        p.setBrush(QColor(190, 200, 245));
        p.drawEllipse(QRectF(5, 3, 22, 9));
      });
    case 2:
      return Drawn([](QPainter& p) {
        // A bell of three curves, with the clapper below it and the knob on top.
        QPainterPath bell;
        bell.moveTo(6, 24);
        bell.cubicTo(9, 20, 8, 16, 9, 12);
        bell.cubicTo(10, 6, 22, 6, 23, 12);
        bell.cubicTo(24, 16, 23, 20, 26, 24);
        bell.closeSubpath();
        p.setPen(QPen(QColor(150, 110, 0), 1.5));
        p.setBrush(QColor(245, 200, 40));
        p.drawPath(bell);
        p.drawEllipse(QRectF(13, 23, 6, 6));
        p.drawEllipse(QRectF(14.5, 3, 3, 3));
      });
    default:
      // Every other index, 3 included, gets the gear. Eight teeth turned 45 degrees apart make a
      // full 360-degree turn around the centre, followed by the body and a white hole.
      return Drawn([](QPainter& p) {
        p.translate(16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(110, 110, 120));
        for (int tooth = 0; tooth < 8; ++tooth) {
          p.drawRoundedRect(QRectF(-3, -15, 6, 8), 1, 1);
          p.rotate(45);
        }
        p.drawEllipse(QRectF(-10.5, -10.5, 21, 21));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(-4.5, -4.5, 9, 9));
      });
  }
}

}  // namespace vlzt
