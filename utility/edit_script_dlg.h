// utility/edit_script_dlg.h
// CEditScriptDlg: the "Edit File or Script" editor of an Alert Engine file. It shows the
// file, or the kind's template when the file does not exist, and writes it back on OK with
// CR LF line ends, at once and whatever becomes of the sheet.
#pragma once
#include <QDialog>
#include <string>

class QGroupBox;
class QPlainTextEdit;

namespace vlzt {

class CEditScriptDlg : public QDialog {
  Q_OBJECT

 public:
  // Files larger than this are not loaded into the editor.
  static constexpr size_t kMaxScriptSize = 4 * 1024 * 1024;

  // Opens `path` for the kind position `kind` (see script_templates.h).
  CEditScriptDlg(const std::string& path, int kind, QWidget* parent = nullptr);

  QPlainTextEdit* TextArea() const { return m_Text; }

 public slots:
  // Writes the file; a failure is reported and the editor stays open.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Load();

  std::string m_Path;
  int m_Kind;
  QGroupBox* m_Group;
  QPlainTextEdit* m_Text;
  bool m_TemplateNotice = false;  // tell the user once the editor shows
};

// The file an entry's text names for the editor: the text between the leading double quote
// and the next one for a quoted path followed by parameters, the text before the first
// double quote for an unquoted path followed by quoted parameters, otherwise the whole text.
std::string ScriptPathOfEntry(const std::string& text);

// True when an entry's text starts with a full path: '/' first, or a double quote and then
// '/' (leading spaces ignored).
bool IsFullScriptPath(const std::string& text);

}  // namespace vlzt
