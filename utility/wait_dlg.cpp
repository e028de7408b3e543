// utility/wait_dlg.cpp
#include "utility/wait_dlg.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QWindow>

#include "utility/icons.h"

namespace vlzt {

CWaitDlg::CWaitDlg(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_Text(new QLabel(text)) {
  setWindowTitle("Velmora Tavish Monitor ...");
  setWindowIcon(ApplicationIcon());
  setObjectName("CWaitDlg");
  auto* icon = new QLabel;
  icon->setPixmap(ApplicationIcon().pixmap(32, 32));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(18, 18, 24, 18);
  layout->setSpacing(14);
  layout->addWidget(icon);
  layout->addWidget(m_Text);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  show();
  // The window is mapped by the window system in its own time: give it a moment to appear.
  QDeadlineTimer deadline(250);
  do {
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  } while (windowHandle() && !windowHandle()->isExposed() && !deadline.hasExpired());
  repaint();
}

QString CWaitDlg::Text() const { return m_Text->text(); }

}  // namespace vlzt
