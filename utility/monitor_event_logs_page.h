// utility/monitor_event_logs_page.h
// CMonitorEventLogsPage: page 1 of the sheet, "Event Logs/Files": the checks run against event
// logs and log files, each with its check box and its response to an alert. Adding and
// editing a check opens CAddEditLogPage; saving rewrites the whole LOGS key in list order.
#pragma once
#include <string>
#include <vector>

#include "utility/add_edit_log_page.h"
#include "utility/check_record.h"
#include "utility/property_page.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace vlzt {

class CMonitorEventLogsPage : public CTavishPropertyPage, public CCheckNames {
  Q_OBJECT

 public:
  CMonitorEventLogsPage();

  bool OnKillActive() override;
  void OnOK() override;

  // The editor's duplicate test: true when a line other than that of record `exceptRecord`
  // (-1: any line) shows `name`, letter case aside.
  bool HasCheckNamed(const std::string& name, int exceptRecord = -1) const override;

  // The record a list line stands for; null for a row that does not exist.
  const CheckRecord* RecordOfLine(int row) const;

 protected:
  bool OnInitDialog() override;

 private slots:
  void OnAddLog();
  void OnEditLog();
  void OnRemoveLog();
  void OnResponseChanged(int response);
  void OnCurrentLineChanged();
  void OnLineChanged(QListWidgetItem* item);

 private:
  void LoadChecks();
  void SaveChecks();
  void SetWordListInREG(const std::string& keyPath, const std::string& prefix,
                        const std::vector<std::string>& phrases);
  // The response, alert level and command fields of the "Alerting" group.
  bool ValidateAlerting();
  void StoreAlerting();
  void ShowAlerting(int record);
  void ApplyCommandRule(int response);
  void EnableAlerting(bool enable);
  // The list asks before the user moves its focus to another line: false refuses.
  bool MayLeaveLine();
  int RecordOf(QListWidgetItem* item) const;
  QListWidgetItem* AddLine(int record);
  // Makes `item` the selected and focused line: the shown line's values are kept first,
  // unless `validate` finds them wrong (then nothing moves and false).
  bool SelectLine(QListWidgetItem* item, bool validate);

  std::vector<CheckRecord> m_Records;
  int m_ShownRecord = -1;  // the record whose values the "Alerting" controls show
  bool m_Loading = false;

  QListWidget* m_List = nullptr;
  QPushButton* m_Add = nullptr;
  QPushButton* m_Edit = nullptr;
  QPushButton* m_Remove = nullptr;
  QComboBox* m_Response = nullptr;
  QLineEdit* m_Command = nullptr;
  QComboBox* m_AlertLevel = nullptr;
};

}  // namespace vlzt
