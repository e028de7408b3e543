// utility/alert_engine_entry_dlg.h
// CAlertEngineEntryDlg: the "Run a New Alert Engine File or Script " dialog that adds or
// edits one Alert Engine entry of the alerting page: the file, its kind, the alert levels
// and the schedule; its "Edit ..." opens the script editor on the file.
#pragma once
#include <QDialog>
#include <cstdint>
#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace vlzt {

class CLevelControls;
class CScheduleControls;

// One Alert Engine entry as the dialog edits it.
struct ScriptEntry {
  std::string file;  // a full path, or a quoted path and parameters
  int kind = 0;      // position in the type list (script_templates.h)
  uint32_t levels = 0;
  bool scheduled = false;
  bool days[7] = {};  // Sunday first
  std::string start = "00:00", end = "00:00";
};

class CAlertEngineEntryDlg : public QDialog {
  Q_OBJECT

 public:
  // `remote` is set while the utility configures another computer: its files cannot be
  // edited from here.
  CAlertEngineEntryDlg(const ScriptEntry& entry, bool remote, QWidget* parent = nullptr);

  const ScriptEntry& Result() const { return m_Entry; }
  bool Changed() const { return m_Changed; }

 public slots:
  void accept() override;

 private slots:
  void OnBrowse();
  void OnEditScript();

 private:
  void SetChanged() { m_Changed = true; }
  // A full path in the file field; otherwise says so and focuses it.
  bool CheckFullPath();

  ScriptEntry m_Entry;
  bool m_Remote;
  bool m_Changed = false;
  QLineEdit* m_File;
  QPushButton* m_Browse;
  QComboBox* m_Kind;
  QPushButton* m_Edit;
  CLevelControls* m_Levels;
  CScheduleControls* m_Schedule;
};

}  // namespace vlzt
