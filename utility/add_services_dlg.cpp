// utility/add_services_dlg.cpp
#include "utility/add_services_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cstdlib>

#include "utility/field_routines.h"
#include "utility/icons.h"
#include "utility/level_schedule_controls.h"
#include "utility/message_boxes.h"
#include "utility/programs.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

// Maximum lengths for the address, for the server and sender fields, and for the port.
constexpr int kAddressLimit = 255;
constexpr int kServerLimit = 49;
constexpr int kPortLimit = 8;


// Drops only leading ' ' characters: "  mail" gives "mail", all-space or empty text gives "", and
// trailing spaces stay.
std::string WithoutLeadingSpaces(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

int ConfirmSenderFormat(QWidget* owner, const std::string& sender) {
  // An '@' anywhere in the text is enough, so "@" alone passes without the question.
  if (sender.find('@') != std::string::npos) return 1;
  return AskYesNo(owner,
                  "The sender's e-mail address does not appear to be in the correct format - "
                  "<Name>@<Domain> ...\n\nAre you sure this is the correct address ?",
                  kApplicationTitle)
             ? 1
             : 0;
}

// The widgets are created in the initializer list and the fields loaded from `contact`; signals
// are connected only afterwards, and m_Changed is reset at the end.
CAddServices::CAddServices(const Contact& contact, QWidget* parent)
    : QDialog(parent), m_Contact(contact), m_Email(new QRadioButton("Use E-mail ")),
      m_NetSend(new QRadioButton("Use Network Messaging (NetSend)")), m_Address(new QLineEdit),
      m_Summary(new QCheckBox("Send daily summary report to this user ")), m_Server(new QLineEdit),
      m_Port(new QLineEdit), m_Sender(new QLineEdit), m_Levels(new CLevelControls(this)),
      m_Schedule(new CScheduleControls("Notify between these times ...", this)) {
  setObjectName("CAddServices");
  setWindowTitle("Notify a New Administrator");
  setWindowIcon(ApplicationIcon());
  m_Email->setObjectName("EmailRadio");
  m_NetSend->setObjectName("NetSendRadio");
  m_Address->setObjectName("AddressField");
  m_Summary->setObjectName("SummaryBox");
  m_Server->setObjectName("ServerField");
  m_Port->setObjectName("PortField");
  m_Sender->setObjectName("SenderField");
  // Only digits, or nothing, can be typed; accept still checks the range.
  m_Port->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_Port));

  auto* intro = new QLabel(
      "When an alert is triggered, Velmora can inform one or more Administrators via e-mail or network "
      "messaging. To add a new Administrator, please enter their details below ...");
  intro->setWordWrap(true);

  auto* user = new QGroupBox("Notify this User");
  auto* kinds = new QHBoxLayout;
  kinds->addWidget(m_Email);
  kinds->addWidget(m_NetSend);
  kinds->addStretch(1);
  auto* userLayout = new QVBoxLayout(user);
  userLayout->addLayout(kinds);
  userLayout->addWidget(new QLabel("Please enter the user's E-mail Address/NetworkID ..."));
  userLayout->addWidget(m_Address);
  userLayout->addWidget(new QLabel("Notify this user when the following Alert Level(s) are triggered ..."));
  userLayout->addWidget(m_Levels->Widget());
  userLayout->addWidget(m_Summary);

  auto* schedule = new QGroupBox("Notify Schedule");
  auto* scheduleLayout = new QVBoxLayout(schedule);
  scheduleLayout->addWidget(m_Schedule->Widget());

  auto* serverText = new QLabel(
      "If you do not wish to use the default e-mail (SMTP) server or port, please enter the following details ...");
  serverText->setWordWrap(true);
  auto* server = new QGridLayout;
  server->addWidget(new QLabel("E-mail Server (SMTP) Name : "), 0, 0);
  server->addWidget(m_Server, 0, 1);
  server->addWidget(new QLabel("using port : "), 0, 2);
  server->addWidget(m_Port, 0, 3);
  server->addWidget(new QLabel("Send e-mail from : "), 1, 0);
  server->addWidget(m_Sender, 1, 1);
  m_Port->setMaximumWidth(80);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
  connect(buttons, &QDialogButtonBox::accepted, this, &CAddServices::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAddServices::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this,
          [] { vlZTUTL_LaunchHelpFile("#AddingaNewAdministrator", 1); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(user);
  layout->addWidget(schedule);
  layout->addWidget(serverText);
  layout->addLayout(server);
  layout->addWidget(buttons);
  setMinimumWidth(520);

  // Opening: limits, the kind, the levels when editing, the times and the schedule.
  m_Address->setMaxLength(kAddressLimit);
  m_Server->setMaxLength(kServerLimit);
  m_Sender->setMaxLength(kServerLimit);
  m_Port->setMaxLength(kPortLimit);
  m_Address->setText(QString::fromStdString(contact.address));
  m_Summary->setChecked(contact.summary);
  m_Server->setText(QString::fromStdString(contact.server));
  m_Port->setText(QString::fromStdString(contact.port));
  m_Sender->setText(QString::fromStdString(contact.sender));
  (contact.email ? m_Email : m_NetSend)->setChecked(true);
  // For a network-message contact this clears the stored server, port and sender just loaded, so
  // they open empty and disabled.
  ApplyKindRule();
  // Only an existing contact, one with an address, loads its levels; a new one keeps the controls'
  // own starting state.
  if (!contact.address.empty()) m_Levels->Select(contact.levels);
  // One '1' or '0' per day, Sunday first: Sunday and Saturday give "1000001". An unscheduled
  // contact passes "" to Load.
  std::string days;
  if (contact.scheduled)
    for (bool day : contact.days) days += day ? '1' : '0';
  m_Schedule->Load(days, contact.start, contact.end);
  m_Address->setFocus();

  // The e-mail radio toggles whenever either radio is chosen, so this one connection covers both
  // kinds.
  connect(m_Email, &QRadioButton::toggled, this, [this] {
    ApplyKindRule();
    SetChanged();
  });
  for (QLineEdit* field : {m_Address, m_Server, m_Port, m_Sender})
    connect(field, &QLineEdit::textEdited, this, &CAddServices::SetChanged);
  connect(m_Summary, &QCheckBox::toggled, this, &CAddServices::SetChanged);
  connect(m_Levels, &CLevelControls::Changed, this, &CAddServices::SetChanged);
  connect(m_Schedule, &CScheduleControls::Changed, this, &CAddServices::SetChanged);
  m_Changed = false;
}

// Network messaging clears and disables the summary and server fields; switching back to e-mail
// enables them again without restoring the cleared values.
void CAddServices::ApplyKindRule() {
  bool email = m_Email->isChecked();
  if (!email) {
    m_Summary->setChecked(false);
    m_Server->clear();
    m_Port->clear();
    m_Sender->clear();
  }
  for (QWidget* control : {static_cast<QWidget*>(m_Summary), static_cast<QWidget*>(m_Server),
                           static_cast<QWidget*>(m_Port), static_cast<QWidget*>(m_Sender)})
    control->setEnabled(email);
}

void CAddServices::accept() {
  // The address is always required, while the port and sender checks apply only when a server is
  // given.
  if (!vlZTUTL_ValidateEntry(this, m_Address, "New Contact")) return;
  std::string server = WithoutLeadingSpaces(FieldText(m_Server));
  if (!server.empty()) {
    // atoi of empty or non-numeric text is 0, so a missing port fails: "25" passes and "40000" is
    // rejected.
    int port = std::atoi(FieldText(m_Port).c_str());
    if (port < 1 || port > 32767) {
      ShowWarning(this, "Please enter a valid Port no ");
      FocusAndSelectField(this, m_Port);
      return;
    }
    if (!vlZTUTL_ValidateEntry(this, m_Sender, "Sender's Address")) return;
    if (!ConfirmSenderFormat(this, FieldText(m_Sender, 50))) {
      FocusAndSelectField(this, m_Sender);
      return;
    }
  } else {
    // Without a server any port is dropped, so the saved contact has no port of its own.
    m_Port->clear();
  }
  uint32_t levels = m_Levels->Selected();
  if (!CheckLevelsAndSchedule(this, *m_Levels, *m_Schedule)) return;
  m_Contact.address = FieldText(m_Address);
  m_Contact.email = m_Email->isChecked();
  // The summary is kept only for an e-mail contact.
  m_Contact.summary = m_Contact.email && m_Summary->isChecked();
  m_Contact.levels = levels;
  m_Contact.scheduled = m_Schedule->Scheduled();
  std::string days = m_Schedule->DaysText();
  // Each '1' in the schedule's day text sets that day, Sunday first.
  for (int day = 0; day < 7; ++day) m_Contact.days[day] = days[static_cast<size_t>(day)] == '1';
  m_Contact.start = m_Schedule->StartText();
  m_Contact.end = m_Schedule->EndText();
  // The server is stored without its leading spaces.
  m_Contact.server = server;
  m_Contact.port = FieldText(m_Port);
  m_Contact.sender = FieldText(m_Sender);
  QDialog::accept();
}

}  // namespace vlzt
