// utility/message_boxes.h
// The utility's message boxes: notices, Yes/No questions, and the program-log lines written
// with the show flag, which the user also sees.
#pragma once
#include <QMessageBox>
#include <QString>

namespace vlzt {

// The window that has the focus now; the owner of messages that name no other. May be null.
QWidget* FocusWindow();

// Shows a modal message owned by `owner` (none when null) and returns the button pressed.
QMessageBox::StandardButton ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                                        QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Asks `text` with the question icon and the buttons Yes and No; true for Yes.
bool AskYesNo(QWidget* owner, const QString& text, const QString& caption);

// The owner argument of vlZTLog_Message for a window: pass Owner(this), never a pointer of
// another type, so that the message box finds the window again.
inline void* Owner(QWidget* window) { return window; }

// From now on a program-log line written with the show flag also opens a message box,
// captioned with the application title, with an icon by its level (error, warning,
// information) and owned by its window (the focus window when it names none).
void InstallLogMessageBoxes();

}  // namespace vlzt
