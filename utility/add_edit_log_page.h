// utility/add_edit_log_page.h
// CAddEditLogPage: "Add or Edit a Monitored Event Log or Log File", the editor of one check:
// the log it watches, its name, the event criteria and its include and exclude phrases.
#pragma once
#include <QDialog>
#include <string>

#include "utility/check_record.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

namespace vlzt {

// What the editor asks of the page that opened it: the duplicate-name test.
class CCheckNames {
 public:
  // True when a check other than record `exceptRecord` (-1: any) is named `name`, letter
  // case aside.
  virtual bool HasCheckNamed(const std::string& name, int exceptRecord) const = 0;

 protected:
  ~CCheckNames() = default;
};

class CAddEditLogPage : public QDialog {
  Q_OBJECT

 public:
  // Phrase kinds of the phrase list's lines.
  enum PhraseKind { kIncludePhrase = 0, kExcludePhrase = 1 };

  // Edits `record` (a new check when its fields are empty). `page` answers the duplicate-name
  // test, in which the page's line of record `ownRecord` (-1 for a new check) takes no part.
  // Only OK changes the record: its name, file, source, event ID, log type, event type,
  // all-phrases flag and both phrase lists.
  CAddEditLogPage(CheckRecord& record, const CCheckNames* page, int ownRecord = -1,
                  QWidget* parent = nullptr);

  // True when the user changed anything while the editor was open.
  bool Changed() const { return m_Changed; }

 public slots:
  void accept() override;

 private slots:
  void OnLogTypeChanged(int logType);
  void OnBrowse();
  void OnEventTypeBox(bool ticked);
  void OnSourceBox(bool ticked);
  void OnEventIdBox(bool ticked);
  void OnAddKeyword();
  void OnAddExclude();
  void OnEditPhrase();
  void OnDeletePhrase();
  void OnHelp();
  void MarkChanged() { m_Changed = true; }

 private:
  void ApplyLogTypeRule(int logType);
  void FillEventTypes(int logType);
  void AddPhrase(const std::string& text, PhraseKind kind);
  void AskForPhrase(PhraseKind kind);
  void EnablePhraseButtons();

  CheckRecord& m_Record;
  const CCheckNames* m_Page;
  int m_OwnRecord;
  std::string m_OriginalName;
  bool m_Changed = false;

  QComboBox* m_LogType;
  QComboBox* m_File;
  QPushButton* m_Browse;
  QLineEdit* m_Name;
  QCheckBox* m_EventTypeBox;
  QComboBox* m_EventType;
  QCheckBox* m_SourceBox;
  QLineEdit* m_Source;
  QCheckBox* m_EventIdBox;
  QLineEdit* m_EventId;
  QListWidget* m_Phrases;
  QPushButton* m_AddKeyword;
  QPushButton* m_AddExclude;
  QPushButton* m_EditPhrase;
  QPushButton* m_DeletePhrase;
  QRadioButton* m_AllPhrases;
  QRadioButton* m_AnyPhrase;
  QPushButton* m_OK;
  QPushButton* m_Cancel;
  QPushButton* m_Help;
};

}  // namespace vlzt
