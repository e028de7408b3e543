// utility/html_logging_page.cpp
#include "utility/html_logging_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "platform/machine_root.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "support/names.h"
#include "support/vlHlpSvcs.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "utility/field_routines.h"
#include "utility/message_boxes.h"
#include "utility/server_connection.h"
#include "utility/web_security_dlg.h"

namespace vlzt {
namespace {

constexpr const char* kIniName = "vlZTWebServer.ini";
constexpr const char* kOwnSection = "TavishLog";
// The key names of section "Installed" are read into this many characters.
constexpr uint32_t kInstalledListSize = 3000;
constexpr int kHighestPort = 65535;

QLineEdit* NumberField(const char* name) {
  auto* field = new QLineEdit;
  field->setObjectName(name);
  field->setMaxLength(8);
  field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), field));
  field->setMaximumWidth(90);
  return field;
}

QCheckBox* Box(const char* text, const char* name) {
  auto* box = new QCheckBox(text);
  box->setObjectName(name);
  box->setLayoutDirection(Qt::RightToLeft);
  return box;
}


// The path of vlZTWebServer.ini in the home directory; empty (told to the user under
// `function`) when no home directory is set.
std::string WebServerIni(QWidget* owner, const char* function) {
  std::string home;
  if (vlZTREG_ReadString(kProductKey, "Home", home, kPathSize) != 0 || home.empty()) {
    vlZTLog_Message(1, 1, Owner(owner), kUtilityModule, function, "s",
                    "Warning: Unable to update Port Number. No Home Directory found.");
    return "";
  }
  return platform::JoinPath(home, kIniName);
}

}  // namespace

CHTMLLoggingPage::CHTMLLoggingPage() : CTavishPropertyPage(3, "Settings", "#ZTSettings") {}

std::optional<bool> CHTMLLoggingPage::RestartAutomatically() const {
  if (!m_StartAutomatically) return std::nullopt;
  return m_StartAutomatically->isChecked();
}

int32_t CHTMLLoggingPage::FieldNumber(QLineEdit* field) {
  bool ok = false;
  long long value = field->text().trimmed().toLongLong(&ok);
  return ok ? static_cast<int32_t>(value) : 0;
}

bool CHTMLLoggingPage::OnInitDialog() {
  m_StartupDelay = NumberField("StartupDelayField");
  m_MaxStoredMsgs = NumberField("MaxStoredMsgsField");
  m_Port = NumberField("PortField");
  m_DateFormat = new QComboBox;
  m_DateFormat->setObjectName("DateFormatList");
  m_DateFormat->addItems({"Day/Month/Year", "Month/Day/Year"});
  m_ResponseType = new QComboBox;
  m_ResponseType->setObjectName("ResponseTypeList");
  m_ResponseType->addItems({"Take no additional action (no notification)",
                            "Notify Administrators, but do not run the Alert Engine",
                            "Notify Administrators and Run the Alert Engine"});
  m_ConsoleSupport = Box("Enable Console Messages from this Tavish Monitor : ", "ConsoleSupportCheck");
  m_WebReports = Box("Enable Web Reports from this Tavish Monitor : ", "WebReportsCheck");
  m_AutoAdjust = Box("Allow the Tavish Monitor to Adjust Logon Privileges Automatically : ", "AutoAdjustCheck");
  m_StartAutomatically =
      Box("Restart the Tavish Monitor Automatically on Applying New Settings : ", "StartAutomaticallyCheck");
  m_WebSecurity = new QPushButton("Web Security...");
  m_WebSecurity->setObjectName("WebSecurityButton");
  m_WebSecurity->setAutoDefault(false);

  auto* group = new QGroupBox("Velmora Tavish Monitor Settings");
  auto* intro = new QLabel("These options allow you to customise the Velmora Tavish Monitor ...");
  intro->setWordWrap(true);
  auto* settings = new QGridLayout;
  int row = 0;
  auto number = [&](const char* text, QLineEdit* field) {
    settings->addWidget(new QLabel(text), row, 0);
    settings->addWidget(field, row++, 1, Qt::AlignLeft);
  };
  number("Wait this no. seconds after Windows starts before monitoring : ", m_StartupDelay);
  number("Cache this no. alerts locally (min. 50) : ", m_MaxStoredMsgs);
  number("The Web Server listens for requests on port : ", m_Port);
  settings->addWidget(new QLabel("Display dates in the following format : "), row, 0);
  settings->addWidget(m_DateFormat, row++, 1, Qt::AlignLeft);
  auto* response = new QLabel("When Velmora successfully resolves a problem automatically, what would you like to do ...?");
  response->setWordWrap(true);
  auto* options = new QVBoxLayout;
  for (QCheckBox* box : {m_ConsoleSupport, m_WebReports, m_AutoAdjust, m_StartAutomatically})
    options->addWidget(box, 0, Qt::AlignLeft);
  auto* security = new QHBoxLayout;
  security->addStretch(1);
  security->addWidget(m_WebSecurity);
  auto* inner = new QVBoxLayout(group);
  inner->addWidget(intro);
  inner->addWidget(new QLabel("Options ..."));
  inner->addLayout(options);
  inner->addWidget(new QLabel("Settings ..."));
  inner->addLayout(settings);
  inner->addWidget(response);
  inner->addWidget(m_ResponseType, 0, Qt::AlignLeft);
  inner->addLayout(security);
  inner->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);

  HKEY key = nullptr;
  if (vlZTREG_OpenKey(kProductKey, kRegReadValues, &key) != 0) {
    vlZTLog_Message(1, 1, Owner(this), kUtilityModule, "CHTMLLoggingPage::OnInitDialog", "ss",
                    "Warning: Unable to open the registry key", kProductKey);
    return true;
  }
  auto flag = [&](const char* name) {
    int32_t value = 0;
    vlZTREG_KeyReadFlag(key, name, &value);
    return value != 0;
  };
  auto dword = [&](const char* name, int32_t def) {
    int32_t value = def;
    if (vlZTREG_KeyReadNumber(key, name, &value) != 0) value = def;
    return value;
  };
  m_StartAutomatically->setChecked(flag("StartAutomatically"));
  m_WebReports->setChecked(flag("EnableWebReports"));
  m_ConsoleSupport->setChecked(flag("EnableConsoleSupport"));
  m_AutoAdjust->setChecked(flag("AutoAdjustPrivileges"));
  m_StartupDelay->setText(QString::number(dword("InitialStartupDelay", 0)));
  m_MaxStoredMsgs->setText(QString::number(dword("MaxStoredMsgs", 0)));
  // A stored value that names no choice shows the default, so that saving writes a valid one.
  int32_t dateFormat = dword("DateFormat", 1);
  m_DateFormat->setCurrentIndex(dateFormat == 2 ? 1 : 0);
  int32_t responseType = dword("NotifyRunningActions", 0);
  m_ResponseType->setCurrentIndex(responseType >= 0 && responseType <= 2 ? responseType : 0);
  vlZTREG_CloseKey(key);

  m_Password.clear();
  vlHlpSvc2(platform::HKEY_LOCAL_MACHINE, kProductKey, "Data2", m_Password, kPathSize);
  // When they cannot be read, the web server's own defaults: a logon for every report, five minutes.
  vlZTREG_ReadNumber(kProductKey, "WebSessionLogOn", &m_LogonType, kLogonAnyReport);
  vlZTREG_ReadNumber(kProductKey, "WebSessionTimeOut", &m_Timeout, 5);
  m_WebPort = 0;
  vlZTREG_ReadNumber(kProductKey, "HTTPListenPortNo", &m_WebPort, 0);
  m_Port->setText(QString::number(m_WebPort));
  m_Port->setEnabled(ServerName().empty());
  GetWordListFromREG();

  for (QLineEdit* field : {m_StartupDelay, m_MaxStoredMsgs, m_Port})
    connect(field, &QLineEdit::textEdited, this, &CHTMLLoggingPage::OnChanged);
  for (QComboBox* list : {m_DateFormat, m_ResponseType})
    connect(list, &QComboBox::activated, this, &CHTMLLoggingPage::OnChanged);
  for (QCheckBox* box : {m_ConsoleSupport, m_WebReports, m_AutoAdjust, m_StartAutomatically})
    connect(box, &QCheckBox::clicked, this, &CHTMLLoggingPage::OnChanged);
  connect(m_WebSecurity, &QPushButton::clicked, this, &CHTMLLoggingPage::OnWebSecurity);
  return true;
}

void CHTMLLoggingPage::OnChanged() { SetModified(); }

void CHTMLLoggingPage::GetWordListFromREG() {
  m_Addresses.clear();
  HKEY key = nullptr;
  if (vlZTREG_OpenKey(kWebAccessKey, kRegReadValues, &key) != 0) {
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, "CHTMLLoggingPage::GetWordListFromREG", "ss",
                    "Warning: Unable to create the registry key ", kWebAccessKey);
    return;
  }
  for (int n = 1;; ++n) {
    std::string address;
    if (vlZTREG_KeyReadString(key, "Address" + std::to_string(n), address, 256) != 0) break;
    m_Addresses << QString::fromStdString(address);
  }
  vlZTREG_CloseKey(key);
}

void CHTMLLoggingPage::SetWordListInREG() {
  const char* function = "CHTMLLoggingPage::SetWordListInREG";
  HKEY key = nullptr;
  if (vlZTREG_OpenKey(kWebAccessKey, kRegWriteValues, &key) != 0) {
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, function, "ss", "Warning: Unable to open the registry key",
                    kWebAccessKey);
    if (!vlZTREG_CreateKey(kWebAccessKey)) {
      vlZTLog_Message(2, 1, Owner(this), kUtilityModule, function, "ss", "Warning: Unable to create the registry key ",
                      kWebAccessKey);
      return;
    }
    if (vlZTREG_OpenKey(kWebAccessKey, kRegWriteValues, &key) != 0) {
      vlZTLog_Message(2, 1, Owner(this), kUtilityModule, "CCHTMLLoggingPage::SetWordListInREG", "ss",
                      "Warning: Unable to open the registry key", kWebAccessKey);
      return;
    }
  } else {
    for (int n = 1; vlZTREG_DeleteValue(key, "Address" + std::to_string(n)); ++n) {
    }
  }
  for (int n = 1; n <= m_Addresses.size(); ++n) {
    std::string name = "Address" + std::to_string(n);
    if (vlZTREG_KeyWriteString(key, name, m_Addresses[n - 1].toStdString()) != 0) {
      vlZTLog_Message(2, 0, nullptr, kUtilityModule, function, "ss", "Warning: Unable to create a value ", name);
      break;
    }
  }
  vlZTREG_CloseKey(key);
}

int CHTMLLoggingPage::CheckZTPorts(int32_t port) {
  const std::string ini = WebServerIni(this, "CHTMLLoggingPage::CheckZTPorts");
  if (ini.empty()) return 0;
  std::string names(kInstalledListSize, '\0');
  platform::GetPrivateProfileString("Installed", nullptr, "", names.data(), kInstalledListSize, ini);
  for (size_t at = 0; at < names.size() && names[at] != '\0';) {
    std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (platform::EqualsIgnoreCase(name, kOwnSection)) continue;
    if (platform::GetPrivateProfileInt(name.c_str(), "Port", 0, ini) == port) return 0;
  }
  return 1;
}

void CHTMLLoggingPage::UpdatePortNo() {
  const std::string ini = WebServerIni(this, "CHTMLLoggingPage::UpdatePortNo");
  if (ini.empty()) return;
  int32_t port = FieldNumber(m_Port);
  if (platform::WritePrivateProfileString(kOwnSection, "Port", std::to_string(port).c_str(), ini)) {
    vlZTREG_WriteNumber(kProductKey, "HTTPListenPortNo", port);
  } else {
    vlZTLog_Message(1, 1, Owner(this), kUtilityModule, "CHTMLLoggingPage::UpdatePortNo", "s",
                    "Warning: Unable to update Port Number.");
  }
}

void CHTMLLoggingPage::OnWebSecurity() {
  CWebSecurityDlg dialog(this, m_LogonType, m_Timeout, m_Password, m_Addresses);
  if (dialog.exec() != QDialog::Accepted) return;
  m_Timeout = dialog.Timeout();
  m_LogonType = dialog.LogonType();
  if (!dialog.NewPassword().empty()) m_Password = dialog.NewPassword();
  if (m_LogonType == kLogonNever) m_Password.clear();
  m_Addresses = dialog.Addresses();
  if (dialog.Changed()) SetModified();
}

bool CHTMLLoggingPage::OnKillActive() {
  if (!m_Port) return true;
  if (FieldNumber(m_MaxStoredMsgs) < 50) {
    ShowWarning(this, "The number of cached alerts must be 50 or more ...");
    FocusAndSelectField(this, m_MaxStoredMsgs);
    return false;
  }
  if (m_Port->isEnabled()) {
    int32_t port = FieldNumber(m_Port);
    // A port above the highest TCP port could never be listened on.
    if (port <= 0 || port > kHighestPort) {
      ShowWarning(this, "Please enter a valid listen port number for the monitor to use ...");
      FocusAndSelectField(this, m_Port);
      return false;
    }
    if (!CheckZTPorts(port)) {
      ShowWarning(this,
           "The listen port entered is already being used by another Velmora Tavish Monitor. Please select a "
           "different port for this monitor to use ...");
      FocusAndSelectField(this, m_Port);
      return false;
    }
    if (port != m_WebPort) {
      if (!AskYesNo(this,
                    "The Tavish Monitor's listen port number ...\n\nIf you have other server software installed on "
                    "this machine, care should be taken to ensure the port selected is not already being used by "
                    "this software. If an external package does require the same port, either that software, or the "
                    "Tavish Monitor will be unable to start.\n\nAre you sure you want to change this port number now "
                    "...?",
                    "Update Monitor Listen Port")) {
        m_Port->setText(QString::number(m_WebPort));
        FocusAndSelectField(this, m_Port);
        return false;
      }
      m_WebPort = port;
    }
  }
  return CTavishPropertyPage::OnKillActive();
}

void CHTMLLoggingPage::OnOK() {
  const char* function = "CHTMLLoggingPage::OnOK";
  HKEY key = nullptr;
  if (vlZTREG_OpenKey(kProductKey, kRegWriteValues, &key) != 0) {
    vlZTLog_Message(1, 1, Owner(this), kUtilityModule, function, "ss", "Warning: Unable to open the registry key",
                    kProductKey);
    return;
  }
  if (vlZTREG_KeyWriteFlag(key, "EnableWebReports", m_WebReports->isChecked() ? 1 : 0) != 0)
    vlZTLog_Message(2, 1, Owner(this), kUtilityModule, function, "s",
                    "Warning: Unable to Set the registry value - EnableWebReports");
  if (vlZTREG_KeyWriteFlag(key, "EnableConsoleSupport", m_ConsoleSupport->isChecked() ? 1 : 0) != 0)
    vlZTLog_Message(2, 1, Owner(this), kUtilityModule, function, "s",
                    "Warning: Unable to Set the registry value - EnableConsoleSupport");
  vlZTREG_KeyWriteFlag(key, "AutoAdjustPrivileges", m_AutoAdjust->isChecked() ? 1 : 0);
  vlZTREG_KeyWriteFlag(key, "StartAutomatically", m_StartAutomatically->isChecked() ? 1 : 0);
  if (vlZTREG_KeyWriteNumber(key, "InitialStartupDelay", FieldNumber(m_StartupDelay)) != 0)
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, function, "s",
                    "Warning: Unable to Set the registry value - InitialStoredMsgs");
  if (vlZTREG_KeyWriteNumber(key, "MaxStoredMsgs", FieldNumber(m_MaxStoredMsgs)) != 0)
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, function, "s",
                    "Warning: Unable to Set the registry value - MaxStoredMsgs");
  if (vlZTREG_KeyWriteNumber(key, "NotifyRunningActions", m_ResponseType->currentIndex()) != 0)
    vlZTLog_Message(2, 0, nullptr, kUtilityModule, function, "s",
                    "Warning: Unable to Set the registry value - ResponseType");
  vlZTREG_KeyWriteNumber(key, "DateFormat", m_DateFormat->currentIndex() + 1);
  vlZTREG_CloseKey(key);

  SetWordListInREG();
  if (IsApplyEnabled() && m_Port->isEnabled()) UpdatePortNo();
  vlHlpSvc1(m_Password, platform::HKEY_LOCAL_MACHINE, kProductKey, "Data2");
  vlZTREG_WriteNumber(kProductKey, "WebSessionLogOn", m_LogonType);
  vlZTREG_WriteNumber(kProductKey, "WebSessionTimeOut", m_Timeout);
  RunApplyClosingStep();
}

}  // namespace vlzt
