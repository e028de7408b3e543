// utility/config_keyword_dlg.h
// CConfigKeywordDlg: "Velmora - Add/Edit Keyword or Phrase", the dialog that asks for one
// include or exclude phrase of a check.
#pragma once
#include <QDialog>
#include <string>

class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace vlzt {

class CConfigKeywordDlg : public QDialog {
  Q_OBJECT

 public:
  // `phrase` is the phrase to edit, empty for a new one; `phrases` the editor's phrase list,
  // which a new text may not repeat.
  CConfigKeywordDlg(const std::string& phrase, const QListWidget* phrases, QWidget* parent = nullptr);

  // After OK: the phrase as entered (at most 255 characters).
  const std::string& Phrase() const { return m_Phrase; }

 public slots:
  void accept() override;

 private:
  std::string m_Phrase;
  std::string m_Original;
  const QListWidget* m_Phrases;
  QPlainTextEdit* m_Text;
  QPushButton* m_OK;
  QPushButton* m_Cancel;
};

}  // namespace vlzt
