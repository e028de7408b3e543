// The Settings page and its web security dialogs as a user meets them: the general settings
// loaded and saved, the checks of the cache size and the web port against vlZTWebServer.ini,
// the administrator's password and logon type, the client addresses, and the service started
// on what was saved: its web server on the new port, asking for the new password, and
// turning away clients not on the list.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <chrono>
#include <memory>

#include "platform/file.h"
#include "platform/machine_root.h"
#include "platform/profile.h"
#include "platform/scm.h"
#include "support/names.h"
#include "support/vlHlpSvcs.h"
#include "support/vlZTREG.h"
#include "tests/utility/ui_testing.h"
#include "utility/html_logging_page.h"
#include "utility/ip_address_dlg.h"
#include "utility/server_connection.h"
#include "utility/tavish_monitor_sheet.h"
#include "utility/web_security_dlg.h"

namespace vlzt {
namespace {

using testing::Child;
using testing::Click;
using testing::MessageBoxAnswerer;
using testing::OnModal;

// Ticks or clears a check box, or chooses a radio button, with the mouse on its indicator.
void Tick(QAbstractButton* box) {
  // An ASSERT in a void helper returns from the helper only. The calling test goes on after the
  // failure is recorded.
  ASSERT_NE(box, nullptr);
  QStyleOptionButton option;
  // The option is filled from this button, so subElementRect gives the indicator rectangle for its
  // current style and size. The click lands on the box itself, not on the label.
  option.initFrom(box);
  bool radio = qobject_cast<QRadioButton*>(box) != nullptr;
  QRect indicator = box->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator,
                                                 &option, box);
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

// One HTTP exchange with the server on loopback from `source`; the whole answer, or "" when
// nobody listens. Bounded: ten seconds at most.
std::string Exchange(uint16_t port, const std::string& request, const std::string& source = "127.0.0.1") {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  // A failed bind gives "", the same as when nobody listens.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return "";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return "";
  if (!platform::WriteFull(fd.get(), request.data(), request.size())) return "";
  std::string answer;
  // Reading stops when the peer closes (read returns 0), on an error, or at the 10 s deadline.
  // Each poll waits at most 200 ms, so the deadline is checked at least that often.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer;
}

uint16_t FreePort() {
  // Binding to port 0 lets the kernel choose a free port. getsockname reads the chosen number
  // back, and the socket closes when fd goes out of scope.
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

class SettingsPageTest : public testing::UtilityTest {
 protected:
  void TearDown() override {
    // The sheet is destroyed first. A remote server name is then cleared and the local connection
    // restored, so later tests start on this computer.
    m_Sheet.reset();
    if (!ServerName().empty()) {
      SetServerName("");
      ConnectToServer("");
    }
    UtilityTest::TearDown();
  }
  // A sheet whose Settings page is shown; the other pages are empty stand-ins.
  CHTMLLoggingPage& ShowPage(const std::string& server = "") {
    // Each call replaces the previous sheet, which destroys it. m_Page then points into the new
    // sheet.
    m_Sheet = std::make_unique<CTavishMonitorSheet>(server);
    m_Sheet->Controller().SetPollInterval(100);
    m_Page = new CHTMLLoggingPage;
    testing::ShowAmongStandIns(*m_Sheet, m_Page, 3, "WebReportsCheck");
    return *m_Page;
  }
  template <class T>
  T* Field(const char* name) {
    return Child<T>(m_Page, name);
  }
  void Type(const char* field, const std::string& text) {
    // The text is typed key by key after clear(), so the field gets the key events and edit
    // signals that typing produces, which setText does not give.
    QLineEdit* line = Field<QLineEdit>(field);
    line->clear();
    QTest::keyClicks(line, QString::fromStdString(text));
  }
  // missing is what comes back when the read leaves the number untouched; Number's default is -1.
  int32_t Number(const char* value, int32_t missing = -1) {
    int32_t number = missing;
    vlZTREG_ReadNumber(kProductKey, value, &number);
    return number;
  }
  std::string Password() {
    std::string text;
    // The password is read back through vlHlpSvc2 from the value Data2, with a limit of 100. A
    // return other than 1 fails the calling test.
    EXPECT_EQ(vlHlpSvc2(platform::HKEY_LOCAL_MACHINE, kProductKey, "Data2", text, 100), 1);
    return text;
  }
  std::vector<std::string> StoredAddresses() {
    std::vector<std::string> list;
    // The loop reads Address1, Address2 and so on, and stops at the first index that cannot be
    // read. With Address1, Address2 and Address4 it returns two entries.
    for (int n = 1;; ++n) {
      std::string text;
      if (vlZTREG_ReadString(kWebAccessKey, "Address" + std::to_string(n), text, 260) != 0) return list;
      list.push_back(text);
    }
  }
  std::string Ini() { return platform::JoinPath(path("home"), "vlZTWebServer.ini"); }
  void SetHome() {
    platform::MakeDirectories(path("home"));
    ASSERT_EQ(vlZTREG_WriteString(kProductKey, "Home", path("home")), 0);
  }
  // Both values are written straight to the registry, so the next ShowPage loads them.
  void SetSettings(int32_t maxStored, int32_t port) {
    ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "MaxStoredMsgs", maxStored), 0);
    ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "HTTPListenPortNo", port), 0);
  }

  std::unique_ptr<CTavishMonitorSheet> m_Sheet;
  CHTMLLoggingPage* m_Page = nullptr;
};

TEST_F(SettingsPageTest, GeneralSettingsAreLoadedAndWrittenBack) {
  SetHome();
  for (const auto& [name, value] : {std::pair{"StartAutomatically", 0}, {"EnableWebReports", 1},
                                    {"EnableConsoleSupport", 0}, {"AutoAdjustPrivileges", 1},
                                    {"InitialStartupDelay", 30}, {"MaxStoredMsgs", 200}, {"DateFormat", 2},
                                    {"NotifyRunningActions", 2}, {"HTTPListenPortNo", 8123},
                                    {"WebSessionLogOn", 2}, {"WebSessionTimeOut", 15}})
    ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, name, value), 0) << name;
  // Address4 comes after a missing Address3. The page stops at the gap, so it loads two addresses.
  ASSERT_EQ(vlZTREG_WriteString(kWebAccessKey, "Address1", "10.1.2"), 0);
  ASSERT_EQ(vlZTREG_WriteString(kWebAccessKey, "Address2", "192.168.0.7"), 0);
  ASSERT_EQ(vlZTREG_WriteString(kWebAccessKey, "Address4", "after a gap"), 0);
  // The one question asked on Apply is answered No.
  MessageBoxAnswerer boxes({QMessageBox::No});
  CHTMLLoggingPage& page = ShowPage();
  EXPECT_FALSE(Field<QCheckBox>("StartAutomaticallyCheck")->isChecked());
  EXPECT_TRUE(Field<QCheckBox>("WebReportsCheck")->isChecked());
  EXPECT_FALSE(Field<QCheckBox>("ConsoleSupportCheck")->isChecked());
  EXPECT_TRUE(Field<QCheckBox>("AutoAdjustCheck")->isChecked());
  EXPECT_EQ(Field<QLineEdit>("StartupDelayField")->text(), "30");
  EXPECT_EQ(Field<QLineEdit>("MaxStoredMsgsField")->text(), "200");
  EXPECT_EQ(Field<QLineEdit>("PortField")->text(), "8123");
  EXPECT_TRUE(Field<QLineEdit>("PortField")->isEnabled());
  EXPECT_EQ(Field<QComboBox>("DateFormatList")->currentText(), "Month/Day/Year");
  EXPECT_EQ(Field<QComboBox>("ResponseTypeList")->currentText(), "Notify Administrators and Run the Alert Engine");
  EXPECT_EQ(page.LogonType(), 2);
  EXPECT_EQ(page.SessionTimeout(), 15);
  // The third stored address is not loaded, because the gap ends the list.
  EXPECT_EQ(page.Addresses(), (QStringList{"10.1.2", "192.168.0.7"}));
  EXPECT_FALSE(page.IsModified());

  // Changing one box is enough to mark the page modified.
  Tick(Field<QCheckBox>("ConsoleSupportCheck"));
  EXPECT_TRUE(page.IsModified());
  Type("StartupDelayField", "45");
  Field<QComboBox>("ResponseTypeList")->setCurrentIndex(1);
  Click(Child<QPushButton>(m_Sheet.get(), "ApplyButton"));
  // Apply asks exactly one question, "Apply Changes Now", which No answers.
  ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
  EXPECT_EQ(boxes.Seen()[0].caption, "Apply Changes Now") << "the box is cleared: ask";
  EXPECT_EQ(Number("EnableConsoleSupport"), 1);
  EXPECT_EQ(Number("EnableWebReports"), 1);
  EXPECT_EQ(Number("AutoAdjustPrivileges"), 1);
  EXPECT_EQ(Number("StartAutomatically"), 0);
  EXPECT_EQ(Number("InitialStartupDelay"), 45);
  // Untouched fields are written back as loaded. NotifyRunningActions becomes 1 from the list's
  // index 1.
  EXPECT_EQ(Number("MaxStoredMsgs"), 200);
  EXPECT_EQ(Number("DateFormat"), 2);
  EXPECT_EQ(Number("NotifyRunningActions"), 1);
  EXPECT_EQ(Number("WebSessionLogOn"), 2);
  EXPECT_EQ(Number("WebSessionTimeOut"), 15);
  // Only the loaded addresses are written back, again as Address1 and Address2.
  EXPECT_EQ(StoredAddresses(), (std::vector<std::string>{"10.1.2", "192.168.0.7"}));
  // The unchanged port is still written to the ini file under the TavishLog section.
  EXPECT_EQ(platform::GetPrivateProfileInt("TavishLog", "Port", 0, Ini()), 8123);
}

TEST_F(SettingsPageTest, LeavingThePageChecksTheCacheAndThePort) {
  SetHome();
  // The ini file lists two installed monitors, with ports 8100 and 8200. 8200 belongs to the other
  // monitor.
  ASSERT_TRUE(platform::WritePrivateProfileString("Installed", "TavishLog", "1", Ini()));
  ASSERT_TRUE(platform::WritePrivateProfileString("Installed", "OtherMonitor", "1", Ini()));
  ASSERT_TRUE(platform::WritePrivateProfileString("TavishLog", "Port", "8100", Ini()));
  ASSERT_TRUE(platform::WritePrivateProfileString("OtherMonitor", "Port", "8200", Ini()));
  struct Case {
    const char* maxStored;
    const char* port;
    std::vector<QMessageBox::StandardButton> answers;
    std::vector<std::string> messages;
    bool left;
    const char* focus;
    const char* portAfter;
  };
  const std::string portQuestion = "The Tavish Monitor's listen port number ...";
  // 49 is below the minimum of 50. 0 and 65536 lie outside the port range. 8200 is the other
  // monitor's port. 8300 is new and asks first: No restores 8100 and stays on the page, Yes keeps
  // 8300 and leaves it.
  const Case cases[] = {
      {"49", "8100", {}, {"The number of cached alerts must be 50 or more ..."}, false, "MaxStoredMsgsField", "8100"},
      {"50", "8100", {}, {}, true, nullptr, "8100"},
      {"50", "0", {}, {"Please enter a valid listen port number for the monitor to use ..."}, false, "PortField", "0"},
      {"50", "65536", {}, {"Please enter a valid listen port number for the monitor to use ..."}, false, "PortField",
       "65536"},
      {"50", "8200", {}, {"The listen port entered is already being used by another Velmora Tavish Monitor. Please "
                          "select a different port for this monitor to use ..."}, false, "PortField", "8200"},
      {"50", "8300", {QMessageBox::No}, {portQuestion}, false, "PortField", "8100"},
      {"50", "8300", {QMessageBox::Yes}, {portQuestion}, true, nullptr, "8300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.maxStored) + " " + c.port);
    // The settings are reset and the sheet is rebuilt for each case, so the field values start at
    // 50 and 8100 every time.
    SetSettings(50, 8100);
    m_Sheet.reset();
    ShowPage();
    Type("MaxStoredMsgsField", c.maxStored);
    Type("PortField", c.port);
    MessageBoxAnswerer boxes(c.answers);
    // SetActivePage returns whether the page could be left. A failed check keeps the current page.
    EXPECT_EQ(m_Sheet->SetActivePage(0), c.left);
    ASSERT_EQ(boxes.Seen().size(), c.messages.size()) << boxes.Texts();
    // Only prefixes are compared, because the stored texts end in "..." and the real messages may
    // go on.
    for (size_t i = 0; i < c.messages.size(); ++i) EXPECT_EQ(boxes.Seen()[i].text.substr(0, c.messages[i].size()), c.messages[i]);
    if (c.focus) {
      // A failed check moves the focus to the field at fault.
      EXPECT_EQ(m_Sheet->focusWidget(), m_Page->findChild<QWidget*>(c.focus));
    }
    EXPECT_EQ(Field<QLineEdit>("PortField")->text().toStdString(), c.portAfter);
  }
  // The port accepted last is remembered: leaving again asks nothing.
  {
    MessageBoxAnswerer boxes;
    // After the last case accepted 8300, leaving the page twice more asks nothing.
    EXPECT_TRUE(m_Sheet->SetActivePage(3));
    EXPECT_TRUE(m_Sheet->SetActivePage(0));
    EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
  }

  // Without a home directory no port can be checked.
  ASSERT_EQ(vlZTREG_WriteString(kProductKey, "Home", ""), 0);
  SetSettings(50, 8100);
  m_Sheet.reset();
  ShowPage();
  MessageBoxAnswerer noHome;
  EXPECT_FALSE(m_Sheet->SetActivePage(0));
  // Leaving fails with two boxes: the missing Home warning first, then the port reported as in
  // use.
  ASSERT_EQ(noHome.Seen().size(), 2u) << noHome.Texts();
  EXPECT_EQ(noHome.Seen()[0].text, "Warning: Unable to update Port Number. No Home Directory found.");
  EXPECT_NE(noHome.Seen()[1].text.find("already being used"), std::string::npos);
}

TEST_F(SettingsPageTest, ForARemoteServerThePortIsNeitherCheckedNorStored) {
  AddComputer("SERVER2", true);
  SetServerName("SERVER2");
  ASSERT_EQ(ConnectToServer("SERVER2"), 1);
  SetSettings(50, 8100);
  ShowPage("SERVER2");
  // On a remote server the port field is disabled. setText bypasses that to put an invalid 0 in
  // it, which is still not checked.
  EXPECT_FALSE(Field<QLineEdit>("PortField")->isEnabled());
  Field<QLineEdit>("PortField")->setText("0");
  Type("StartupDelayField", "7");
  MessageBoxAnswerer boxes({QMessageBox::No});
  EXPECT_TRUE(m_Sheet->SetActivePage(0)) << boxes.Texts();
  Click(Child<QPushButton>(m_Sheet.get(), "ApplyButton"));
  // The registry reads go through the connection to SERVER2, so the values are SERVER2's.
  EXPECT_EQ(Number("InitialStartupDelay"), 7) << "written on SERVER2";
  EXPECT_EQ(Number("HTTPListenPortNo"), 8100);
  // No ini file is written in SERVER2's folder.
  EXPECT_FALSE(std::filesystem::exists(path("SERVER2-home/vlZTWebServer.ini")));
}

// The security dialog on its own, with the stored password "old pass" and logon type 1.
class SecurityDialogTest : public testing::UtilityTest {};

TEST_F(SecurityDialogTest, PasswordsLogonTypeAndTimeOutAreChecked) {
  struct Case {
    const char* name;
    int32_t storedType;
    std::string current, fresh, confirm;
    const char* radio;
    std::string timeout;
    std::vector<QMessageBox::StandardButton> answers;
    std::vector<std::string> messages;
    bool accepted;
    const char* focus;
    int32_t type;
    std::string password;
  };
  // 100 characters, one more than the 99 allowed.
  const std::string tooLong(100, 'p');
  // The cases follow the checks in order: current password, confirmation, length, a missing new
  // password, then the time-out, which must be a whole number from 1 to 35791394.
  const Case cases[] = {
      {"no current password", 1, "", "", "", "LogonAnyRadio", "5", {}, {"The password entered is incorrect ..."}, false,
       "CurrentPasswordField", 0, ""},
      {"wrong current password", 1, "OLD PASS", "", "", "LogonAnyRadio", "5", {},
       {"The password entered is incorrect ..."}, false, "CurrentPasswordField", 0, ""},
      {"typed with no password stored", 3, "x", "new", "new", "LogonAnyRadio", "5", {},
       {"The password entered is incorrect ..."}, false, "CurrentPasswordField", 0, ""},
      {"confirmation differs", 1, "old pass", "new", "New", "LogonAnyRadio", "5", {},
       {"The new password and it's confirmation do not match. Please re-enter these passwords ..."}, false,
       "ConfirmPasswordField", 0, ""},
      {"too long for the web server", 1, "old pass", tooLong, tooLong, "LogonAnyRadio", "5", {},
       {"The new password may hold at most 99 characters. Please enter a shorter password ..."}, false,
       "NewPasswordField", 0, ""},
      {"no password at all", 3, "", "", "", "LogonAnyRadio", "5", {}, {"Please enter and confirm your new password ..."},
       false, "NewPasswordField", 0, ""},
      {"time-out not a number", 1, "old pass", "", "", "LogonAnyRadio", "", {},
       {"Please enter an integer between 1 and 35791394."}, false, "TimeoutField", 0, ""},
      {"time-out zero", 1, "old pass", "", "", "LogonAnyRadio", "0", {},
       {"Please enter an integer between 1 and 35791394."}, false, "TimeoutField", 0, ""},
      {"time-out too large", 1, "old pass", "", "", "LogonAnyRadio", "99999999", {},
       {"Please enter an integer between 1 and 35791394."}, false, "TimeoutField", 0, ""},
      {"current password kept, type 2", 1, "old pass", "", "", "LogonNonReadOnlyRadio", "20", {}, {}, true, nullptr, 2,
       ""},
      {"new password", 1, "old pass", "n3w pass", "n3w pass", "LogonAnyRadio", "5", {}, {}, true, nullptr, 1,
       "n3w pass"},
      {"first password", 3, "", "first", "first", "LogonAnyRadio", "5", {}, {}, true, nullptr, 1, "first"},
      {"never, answered No", 1, "old pass", "", "", "LogonNeverRadio", "5", {QMessageBox::No},
       {"Selecting no password means"}, false, nullptr, 0, ""},
      {"never, answered Yes", 1, "old pass", "", "", "LogonNeverRadio", "5", {QMessageBox::Yes},
       {"Selecting no password means"}, true, nullptr, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored type 3 goes with an empty stored password, and it is also the type the Never radio
    // produces.
    std::string stored = c.storedType == 3 ? "" : "old pass";
    // The dialog starts with time-out 5 and no addresses.
    CWebSecurityDlg dialog(nullptr, c.storedType, 5, stored, {});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The current-password field is always empty when the dialog opens, whatever is stored.
    EXPECT_TRUE(Child<QLineEdit>(&dialog, "CurrentPasswordField")->text().isEmpty());
    Child<QLineEdit>(&dialog, "CurrentPasswordField")->setText(QString::fromStdString(c.current));
    Child<QLineEdit>(&dialog, "NewPasswordField")->setText(QString::fromStdString(c.fresh));
    Child<QLineEdit>(&dialog, "ConfirmPasswordField")->setText(QString::fromStdString(c.confirm));
    Child<QLineEdit>(&dialog, "TimeoutField")->setText(QString::fromStdString(c.timeout));
    Tick(Child<QRadioButton>(&dialog, c.radio));
    MessageBoxAnswerer boxes(c.answers);
    Click(Child<QPushButton>(&dialog, "OKButton"));
    ASSERT_EQ(boxes.Seen().size(), c.messages.size()) << boxes.Texts();
    for (size_t i = 0; i < c.messages.size(); ++i)
      EXPECT_EQ(boxes.Seen()[i].text.substr(0, c.messages[i].size()), c.messages[i]);
    // The caption is checked only for plain error boxes. Cases with answers get a question box
    // instead.
    if (!c.messages.empty() && c.answers.empty()) {
      EXPECT_EQ(boxes.Seen()[0].caption, "Velmora Tavish Monitor Configuration Utility");
    }
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
    if (c.focus) {
      EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QWidget*>(c.focus));
    }
    if (c.accepted) {
      EXPECT_EQ(dialog.LogonType(), c.type);
      EXPECT_EQ(dialog.NewPassword(), c.password);
      // Changed() is true for every accepted case, including one that keeps the old password.
      EXPECT_TRUE(dialog.Changed());
    }
  }
}

TEST_F(SecurityDialogTest, AddressesAreCheckedAddedEditedInPlaceAndRemoved) {
  // The address dialog's checks, against a list holding one address.
  QListWidget list;
  // The list holds one address, so a duplicate can be detected. Editing that same address, where
  // the original equals the typed text, is not counted as a duplicate.
  list.addItem("10.0.0.1");
  struct Case {
    std::string original, typed;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"", "   ", "You must enter a valid IP-Address"},
      {"", "10.0.0.", "The IP Address contains an invalid character/digit ..."},
      {"", "10.0 1", "The IP Address contains an invalid character/digit ..."},
      {"", "10.0.0.1", "The value entered already exists in the list ..."},
      {"", "10.0.0", nullptr},
      {"10.0.0.1", "10.0.0.1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    CIPAddressDlg dialog(nullptr, &list, QString::fromStdString(c.original));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The field accepts at most 19 characters.
    EXPECT_EQ(Child<QLineEdit>(&dialog, "AddressField")->maxLength(), 19);
    Child<QLineEdit>(&dialog, "AddressField")->setText(QString::fromStdString(c.typed));
    MessageBoxAnswerer boxes;
    Click(Child<QPushButton>(&dialog, "OKButton"));
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.message == nullptr);
    if (c.message) {
      ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
      EXPECT_EQ(boxes.Seen()[0].text, c.message);
      EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QWidget*>("AddressField"));
    } else {
      EXPECT_EQ(dialog.Address().toStdString(), c.typed);
    }
  }

  // In the security dialog: a sorted list, Add, Edit in place (not sorted again), Remove.
  CWebSecurityDlg dialog(nullptr, 1, 5, "pw", {"192.168.1", "10.0.0.1"});
  dialog.show();
  auto* addresses = Child<QListWidget>(&dialog, "AddressList");
  auto lines = [&] {
    QStringList all;
    for (int i = 0; i < addresses->count(); ++i) all << addresses->item(i)->text();
    return all;
  };
  EXPECT_EQ(lines(), (QStringList{"10.0.0.1", "192.168.1"}));
  EXPECT_EQ(addresses->currentRow(), 0);
  // Builds the handler for the address dialog: it types the text and presses OK.
  auto answer = [](const char* text) {
    return [text](QWidget* d) {
      Child<QLineEdit>(d, "AddressField")->setText(text);
      Click(Child<QPushButton>(d, "OKButton"));
    };
  };
  {
    // OnModal handles the dialog of that class once it opens, while Click is still blocked in
    // exec(). Did() confirms that it ran.
    OnModal add("vlzt::CIPAddressDlg", answer("172.16"));
    Click(Child<QPushButton>(&dialog, "AddButton"));
    ASSERT_TRUE(add.Did());
  }
  // The added address is sorted into place and becomes the current item.
  EXPECT_EQ(lines(), (QStringList{"10.0.0.1", "172.16", "192.168.1"}));
  EXPECT_EQ(addresses->currentItem()->text(), "172.16");
  addresses->setCurrentRow(0);
  {
    OnModal edit("vlzt::CIPAddressDlg", answer("200.1"));
    Click(Child<QPushButton>(&dialog, "EditButton"));
    ASSERT_TRUE(edit.Did());
  }
  // The edited entry stays at row 0, even though 200.1 would sort last.
  EXPECT_EQ(lines(), (QStringList{"200.1", "172.16", "192.168.1"})) << "replaced at the same place";
  EXPECT_EQ(addresses->currentRow(), 0);
  {
    // The first Remove is answered No and keeps all three entries. The second is answered Yes and
    // deletes row 0.
    MessageBoxAnswerer boxes({QMessageBox::No, QMessageBox::Yes});
    Click(Child<QPushButton>(&dialog, "RemoveButton"));
    EXPECT_EQ(lines().size(), 3);
    Click(Child<QPushButton>(&dialog, "RemoveButton"));
    ASSERT_EQ(boxes.Seen().size(), 2u);
    EXPECT_EQ(boxes.Seen()[1].text, "Are you sure you want to delete this entry ...?");
  }
  EXPECT_EQ(lines(), (QStringList{"172.16", "192.168.1"}));
  // After the removal the selection stays at row 0.
  EXPECT_EQ(addresses->currentRow(), 0);
  // OK requires the stored password to be typed again.
  Child<QLineEdit>(&dialog, "CurrentPasswordField")->setText("pw");
  Click(Child<QPushButton>(&dialog, "OKButton"));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Addresses(), (QStringList{"172.16", "192.168.1"}));
  EXPECT_TRUE(dialog.Changed());

  // Emptied, Edit and Remove are disabled.
  CWebSecurityDlg empty(nullptr, 1, 5, "pw", {});
  EXPECT_FALSE(Child<QPushButton>(&empty, "EditButton")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>(&empty, "RemoveButton")->isEnabled());
}

TEST_F(SettingsPageTest, TheServiceStartsOnTheSavedPortPasswordAndAccessList) {
  RegisterService();
  for (const char* folder : {"home", "home/data", "home/html", "home/images"}) platform::MakeDirectories(path(folder));
  // Port 0 is stored, so the port typed below differs from it and brings up the port question on
  // OK.
  SetSettings(50, 0);
  // Logon type 3 stores no password, so the dialog needs no current password, as in the "first
  // password" case.
  ASSERT_EQ(vlZTREG_WriteNumber(kProductKey, "WebSessionLogOn", 3), 0);
  const uint16_t port = FreePort();
  ShowPage();
  Tick(Field<QCheckBox>("WebReportsCheck"));
  Tick(Field<QCheckBox>("StartAutomaticallyCheck"));
  Type("PortField", std::to_string(port));
  // The address dialog's handler is registered inside the security dialog's handler, so it is
  // armed only while that dialog is open.
  OnModal security("vlzt::CWebSecurityDlg", [&](QWidget* dialog) {
    Child<QLineEdit>(dialog, "NewPasswordField")->setText("S3cret web");
    Child<QLineEdit>(dialog, "ConfirmPasswordField")->setText("S3cret web");
    Tick(Child<QRadioButton>(dialog, "LogonAnyRadio"));
    OnModal add("vlzt::CIPAddressDlg", [](QWidget* d) {
      Child<QLineEdit>(d, "AddressField")->setText("127.0.0.1");
      Click(Child<QPushButton>(d, "OKButton"));
    });
    Click(Child<QPushButton>(dialog, "AddButton"));
    Click(Child<QPushButton>(dialog, "OKButton"));
  });
  Click(Field<QPushButton>("WebSecurityButton"));
  ASSERT_TRUE(security.Did());
  // Yes answers the "Update Monitor Listen Port" question raised on OK.
  MessageBoxAnswerer boxes({QMessageBox::Yes});
  Click(Child<QPushButton>(m_Sheet.get(), "OKButton"));
  ASSERT_EQ(boxes.Seen().size(), 1u) << boxes.Texts();
  EXPECT_EQ(boxes.Seen()[0].caption, "Update Monitor Listen Port");
  // The LogonAny radio gives type 1.
  EXPECT_EQ(Number("WebSessionLogOn"), 1);
  EXPECT_EQ(Password(), "S3cret web");
  EXPECT_EQ(StoredAddresses(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(platform::GetPrivateProfileInt("TavishLog", "Port", 0, Ini()), port);
  // The box was ticked: the service was started without a question.
  ASSERT_TRUE(WaitForState(platform::SERVICE_RUNNING)) << Log();

  std::string page;
  // Polls for up to 60 s until the web server answers. Exchange returns "" while nobody listens.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !(page = Exchange(port, "GET /LogStatus.htm HTTP/1.0\r\n\r\n")).empty(); },
                              60000))
      << Log();
  // A request without a logon is redirected.
  EXPECT_EQ(page.substr(0, page.find("\r\n")), "HTTP/1.0 302 Redirect") << page;
  auto post = [&](const std::string& password, const std::string& source) {
    // The body is form-encoded, so the password's space is sent as '+' below.
    std::string body = "hPassword=" + password + "&btnLogon=Login+to+Velmora";
    return Exchange(port,
                    "POST /LogStatus.htm HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                    source);
  };
  // A wrong password is redirected, like the request without a logon.
  std::string wrong = post("guess", "127.0.0.1");
  EXPECT_EQ(wrong.substr(0, wrong.find("\r\n")), "HTTP/1.0 302 Redirect") << wrong;
  std::string right = post("S3cret+web", "127.0.0.1");
  // The right password gets a 200 answer and a session cookie.
  EXPECT_EQ(right.substr(0, right.find("\r\n")), "HTTP/1.0 200 0K") << right;
  EXPECT_NE(right.find("ckVelmoraLogSession="), std::string::npos);
  std::string other = post("S3cret+web", "127.0.0.2");
  EXPECT_EQ(other.substr(0, other.find("\r\n")), "HTTP/1.0 403 Access Forbidden") << other;
}

}  // namespace
}  // namespace vlzt
