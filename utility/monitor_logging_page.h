// utility/monitor_logging_page.h
// CMonitorLoggingPage: page 2 of the sheet, the alert data file and the alert database: the
// values of the AlertLogging key, the machine's data sources, and the database user and
// password kept as scrambled values.
#pragma once
#include <string>

#include "utility/property_page.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vlzt {

class CMonitorLoggingPage : public CTavishPropertyPage {
  Q_OBJECT

 public:
  CMonitorLoggingPage();

  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnOK() override;

 protected:
  bool OnInitDialog() override;

 private slots:
  void OnFileLogging();
  void OnDatabaseLogging();
  void OnBrowseFile();
  void OnAddDataSource();
  void OnChanged();
  void OnSQLChanged();

 private:
  // Clears the data source list and fills it with the system data sources.
  void FillDataSources();
  // Selects the line equal to `name` (letter case ignored); false when there is none.
  bool SelectDataSource(const std::string& name);
  void ApplyFileRule();
  void ApplyDatabaseRule();

  QCheckBox* m_FileLogging = nullptr;
  QLineEdit* m_FilePath = nullptr;
  QPushButton* m_BrowseFile = nullptr;
  QLineEdit* m_RecordString = nullptr;
  QCheckBox* m_DatabaseLogging = nullptr;
  QComboBox* m_DataSource = nullptr;
  QPushButton* m_AddDataSource = nullptr;
  QLineEdit* m_UserId = nullptr;
  QLineEdit* m_Password = nullptr;
  QPlainTextEdit* m_SQL = nullptr;
  bool m_Loading = false;
};

}  // namespace vlzt
