// utility/message_boxes.cpp
#include "utility/message_boxes.h"

#include <QApplication>
#include <QWidget>

#include "support/vlZTLog.h"
#include "utility/utility_names.h"

namespace vlzt {

QWidget* FocusWindow() {
  // Prefers the active window and falls back to the active modal widget; when neither exists the
  // message box has no owner.
  if (QWidget* active = QApplication::activeWindow()) return active;
  return QApplication::activeModalWidget();
}

QMessageBox::StandardButton ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                                        QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, owner);
  // exec returns the value of the standard button that was clicked, which is why the cast applies.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool AskYesNo(QWidget* owner, const QString& text, const QString& caption) {
  // Any result other than Yes, including closing the box, gives false.
  return ShowMessage(owner, text, caption, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void InstallLogMessageBoxes() {
  // A log message with no owner goes to the focus window. Level 1 or lower shows a critical box,
  // level 2 a warning, and any higher level an information box; the field checks log at level 1,
  // so their refusals show as critical.
  vlZTLog_SetMessageBoxHook([](void* owner, int level, const std::string& text) {
    QWidget* window = owner ? static_cast<QWidget*>(owner) : FocusWindow();
    QMessageBox::Icon icon = level <= 1   ? QMessageBox::Critical
                             : level == 2 ? QMessageBox::Warning
                                          : QMessageBox::Information;
    ShowMessage(window, QString::fromStdString(text), kApplicationTitle, icon);
  });
}

}  // namespace vlzt
