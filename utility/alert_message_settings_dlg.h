// utility/alert_message_settings_dlg.h
// CAlertMessageSettingsDlg: the alerting page's "E-mail & Network Message Settings" dialog,
// the network message server and the custom title and text of alerts.
#pragma once
#include <QDialog>
#include <string>

class QLineEdit;
class QPlainTextEdit;

namespace vlzt {

struct AlertMessageSettings {
  std::string netSendServer;  // at most 49 characters
  std::string title;          // at most 259
  std::string text;           // at most 599
};

class CAlertMessageSettingsDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAlertMessageSettingsDlg(const AlertMessageSettings& settings, QWidget* parent = nullptr);

  // After OK: the three texts.
  const AlertMessageSettings& Result() const { return m_Settings; }
  bool Changed() const { return m_Changed; }

 public slots:
  // Title and text must both be given or both be empty.
  void accept() override;

 private:
  AlertMessageSettings m_Settings;
  bool m_Changed = false;
  QLineEdit* m_Server;
  QLineEdit* m_Title;
  QPlainTextEdit* m_Text;
};

}  // namespace vlzt
