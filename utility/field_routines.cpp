// utility/field_routines.cpp
#include "utility/field_routines.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "support/vlZTLog.h"
#include "utility/message_boxes.h"

namespace vlzt {
namespace {

// Gives the line edit behind a plain line field or an editable combo box; a non-editable combo box
// has no line edit, so callers fall through to their combo box branch.
QLineEdit* LineEditOf(QWidget* field) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) return line;
  if (auto* combo = qobject_cast<QComboBox*>(field)) return combo->lineEdit();
  return nullptr;
}

// Raises and activates the top-level window that holds `dialog`, so a page inside a sheet brings
// the whole sheet forward.
void BringToFront(QWidget* dialog) {
  if (!dialog) return;
  QWidget* window = dialog->window();
  window->raise();
  window->activateWindow();
}

// The message of a refused character: "<label> contains one or more illegal characters (e.g.
// <what>). Please remove these characters before proceeding ...".
std::string IllegalCharacters(const std::string& label, const std::string& what) {
  // For label "Name" and what "a hash" this gives "Name contains one or more illegal characters
  // (e.g. a hash). Please remove these characters before proceeding ...".
  return label + " contains one or more illegal characters (e.g. " + what +
         "). Please remove these characters before proceeding ...";
}

}  // namespace

// Line edits and editable combo boxes come first; a non-editable combo box gives its current text.
// The cut counts QString units before the UTF-8 conversion, so size 20 keeps the first 20 units.
std::string FieldText(QWidget* field, int size) {
  QString text;
  if (QLineEdit* line = LineEditOf(field)) text = line->text();
  else if (auto* combo = qobject_cast<QComboBox*>(field)) text = combo->currentText();
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) text = plain->toPlainText();
  else if (auto* rich = qobject_cast<QTextEdit*>(field)) text = rich->toPlainText();
  else if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) text = spin->text();
  return text.left(size).toStdString();
}

void FocusAndSelectField(QWidget* dialog, QWidget* field) {
  if (!field) return;
  field->setFocus(Qt::OtherFocusReason);
  if (QLineEdit* line = LineEditOf(field)) line->selectAll();
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) plain->selectAll();
  else if (auto* rich = qobject_cast<QTextEdit*>(field)) rich->selectAll();
  else if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) spin->selectAll();
  BringToFront(dialog);
}

void LimitFieldText(int focus, QWidget* dialog, QWidget* field, int size) {
  // The limit leaves one place of `size` unused: size 20 allows 19 characters, and sizes 0 to 2
  // allow 1. Only line edits and editable combo boxes are limited.
  if (QLineEdit* line = LineEditOf(field)) line->setMaxLength(size < 3 ? 1 : size - 1);
  if (focus == 1 && field) {
    field->setFocus(Qt::OtherFocusReason);
    BringToFront(dialog);
  }
}

int vlZTUTL_ValidateEntry(QWidget* dialog, QWidget* field, const std::string& label) {
  // Only spaces count as blank: empty text or text of spaces alone is refused, while a tab counts
  // as content.
  if (FieldText(field).find_first_not_of(' ') != std::string::npos) return 1;
  // The message first: once it is dismissed the user finds the field focused and selected.
  vlZTLog_Message(1, 1, Owner(dialog), kSharedModule, "vlZTUTL_ValidateEntry", "ss", "You must enter a valid ",
                  label);
  FocusAndSelectField(dialog, field);
  return 0;
}

int vlUTL_ValidateChars(QWidget* dialog, QWidget* field, const std::string& label, int character,
                        int required) {
  const std::string text = FieldText(field);
  std::string refusal;
  if (character == ' ') {
    if (text.find(' ') != std::string::npos) refusal = IllegalCharacters(label, "a space");
  } else if (character == -1 || character == -3) {
    if (text.find('\'') != std::string::npos) refusal = IllegalCharacters(label, "a single quote");
    else if (text.find('#') != std::string::npos) refusal = IllegalCharacters(label, "a hash");
    else if (text.find('!') != std::string::npos) refusal = IllegalCharacters(label, "an exclamation mark");
  } else if (text.find(static_cast<char>(character)) != std::string::npos) {
    refusal = IllegalCharacters(label, std::string(1, static_cast<char>(character)));
  }
  // The required check runs only when no illegal character was found, so one message is shown at a
  // time; text of spaces alone is not empty and passes it.
  if (refusal.empty() && required == 1 && text.empty()) refusal = "You must enter a valid " + label;
  if (refusal.empty()) return 1;
  vlZTLog_Message(1, 1, Owner(dialog), kSharedModule, "vlUTL_ValidateChars", "s", refusal);
  FocusAndSelectField(dialog, field);
  return 0;
}

}  // namespace vlzt
