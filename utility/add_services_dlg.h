// utility/add_services_dlg.h
// CAddServices: the "Notify a New Administrator" dialog that adds or edits one contact of the
// alerting page: address, kind, alert levels, daily summary, schedule and own mail server.
#pragma once
#include <QDialog>
#include <cstdint>
#include <string>

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace vlzt {

class CLevelControls;
class CScheduleControls;

// One administrator to notify, as the dialog edits it.
struct Contact {
  std::string address;
  bool email = true;     // e-mail, else network message
  bool summary = false;  // daily summary report (e-mail only)
  uint32_t levels = 0;
  bool scheduled = false;
  bool days[7] = {};     // Sunday first
  std::string start = "00:00", end = "00:00";
  std::string server, port, sender;  // own SMTP server; empty: the page's defaults
};

class CAddServices : public QDialog {
  Q_OBJECT

 public:
  // Opens on `contact`: a new one has an empty address; an address means editing, and then
  // its levels are selected.
  explicit CAddServices(const Contact& contact, QWidget* parent = nullptr);

  // After OK: the contact as edited.
  const Contact& Result() const { return m_Contact; }
  // Whether any control was changed since the dialog opened.
  bool Changed() const { return m_Changed; }

 public slots:
  void accept() override;

 private:
  void ApplyKindRule();
  void SetChanged() { m_Changed = true; }

  Contact m_Contact;
  bool m_Changed = false;
  QRadioButton* m_Email;
  QRadioButton* m_NetSend;
  QLineEdit* m_Address;
  QCheckBox* m_Summary;
  QLineEdit* m_Server;
  QLineEdit* m_Port;
  QLineEdit* m_Sender;
  CLevelControls* m_Levels;
  CScheduleControls* m_Schedule;
};

// The checks of an own (or default) mail server's sender: 1 when `sender` contains '@', or
// the user answers Yes to the format question (owned by `owner`); 0 for No.
int ConfirmSenderFormat(QWidget* owner, const std::string& sender);

}  // namespace vlzt
