// utility/web_security_dlg.cpp
#include "utility/web_security_dlg.h"

#include <QButtonGroup>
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
#include <QVBoxLayout>

#include "utility/field_routines.h"
#include "utility/icons.h"
#include "utility/ip_address_dlg.h"
#include "utility/message_boxes.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

// Password fields mask their input; the dialog's accept() reads them back through FieldText, so
// this echo mode only affects what is shown.
QLineEdit* PasswordField(const char* name) {
  auto* field = new QLineEdit;
  field->setObjectName(name);
  field->setEchoMode(QLineEdit::Password);
  return field;
}

// Auto-default is turned off so that pressing Enter in a field never triggers Add, Edit or Remove;
// only the dialog's OK button acts on Enter.
QPushButton* Button(const char* text, const char* name) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}


}  // namespace

// The incoming logon type, timeout and stored password are kept as members, because accept()
// checks the typed current password against them before anything is overwritten.
CWebSecurityDlg::CWebSecurityDlg(QWidget* parent, int32_t logonType, int32_t timeout,
                                 const std::string& storedPassword, const QStringList& addresses)
    : QDialog(parent),
      m_Current(PasswordField("CurrentPasswordField")),
      m_New(PasswordField("NewPasswordField")),
      m_Confirm(PasswordField("ConfirmPasswordField")),
      m_Radio{new QRadioButton("Before accessing any web reports"),
              new QRadioButton("Before accessing non-read-only reports"), new QRadioButton("Never (not recommended)")},
      m_TimeoutField(new QLineEdit(QString::number(timeout))),
      m_List(new QListWidget),
      m_Add(Button("Add ...", "AddButton")),
      m_Edit(Button("Edit ...", "EditButton")),
      m_Remove(Button("Remove", "RemoveButton")),
      m_LogonType(logonType),
      m_Timeout(timeout),
      m_StoredPassword(storedPassword) {
  setObjectName("CWebSecurityDlg");
  setWindowTitle("Velmora Tavish Monitor - Configure Web Server Security");
  setWindowIcon(ApplicationIcon());
  m_Radio[0]->setObjectName("LogonAnyRadio");
  m_Radio[1]->setObjectName("LogonNonReadOnlyRadio");
  m_Radio[2]->setObjectName("LogonNeverRadio");
  m_TimeoutField->setObjectName("TimeoutField");
  m_List->setObjectName("AddressList");
  // The three password fields are capped through LimitFieldText at kPathSize (260), the same size
  // accept() later reads them with.
  for (QLineEdit* field : {m_Current, m_New, m_Confirm}) LimitFieldText(0, this, field, static_cast<int>(kPathSize));
  // Eight digits and the digits-only validator keep the text parseable as a qlonglong (at most
  // 99999999); accept() still checks the range.
  m_TimeoutField->setMaxLength(8);
  m_TimeoutField->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_TimeoutField));
  auto* radios = new QButtonGroup(this);
  for (QRadioButton* radio : m_Radio) radios->addButton(radio);
  // Any logon type other than kLogonAnyReport or kLogonNonReadOnly checks the third radio,
  // "Never".
  m_Radio[logonType == kLogonAnyReport ? 0 : logonType == kLogonNonReadOnly ? 1 : 2]->setChecked(true);
  // Each stored address goes through InsertSorted, so the list opens sorted whatever order the
  // caller passes.
  for (const QString& address : addresses) InsertSorted(address);
  // The first row is selected so that Edit and Remove have a target as soon as the list holds
  // anything.
  if (m_List->count() > 0) m_List->setCurrentRow(0);

  auto* intro = new QLabel(
      "In order to protect access to Velmora's web reports, you can configure an Administrators password. This can "
      "be configured below ...");
  intro->setWordWrap(true);
  auto* session = new QGroupBox("Session Settings");
  auto* grid = new QGridLayout(session);
  grid->addWidget(new QLabel("Current Password : "), 0, 0);
  grid->addWidget(m_Current, 0, 1, 1, 2);
  grid->addWidget(new QLabel("New Password : "), 1, 0);
  grid->addWidget(m_New, 1, 1, 1, 2);
  grid->addWidget(new QLabel("Confirm Password : "), 2, 0);
  grid->addWidget(m_Confirm, 2, 1, 1, 2);
  grid->addWidget(new QLabel("When is a login required ?"), 3, 0, 1, 3);
  for (int i = 0; i < 3; ++i) grid->addWidget(m_Radio[i], 4 + i, 0, 1, 3);
  grid->addWidget(new QLabel("Sessions time out after : "), 7, 0);
  grid->addWidget(m_TimeoutField, 7, 1);
  grid->addWidget(new QLabel("minutes inactivity"), 7, 2);

  auto* access = new QGroupBox("Client Access Restrictions");
  auto* accessLayout = new QVBoxLayout(access);
  auto* accessIntro = new QLabel(
      "By default & when no entries are listed below, browsers from any clients can access Web Reports. To limit "
      "access to specific addresses (or a range of addresses), enter them below (e.g. a.b.c.d, a.b.c etc.) ...");
  accessIntro->setWordWrap(true);
  accessLayout->addWidget(accessIntro);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(new QLabel("IP Addresses : "), 0, Qt::AlignTop);
  listRow->addWidget(m_List, 1);
  auto* listButtons = new QVBoxLayout;
  listButtons->addWidget(m_Add);
  listButtons->addWidget(m_Edit);
  listButtons->addWidget(m_Remove);
  listButtons->addStretch(1);
  listRow->addLayout(listButtons);
  accessLayout->addLayout(listRow);
  m_List->setMaximumHeight(90);

  auto* note = new QLabel("You must enter your current password above before any changes can be applied.");
  note->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(session);
  layout->addWidget(access);
  layout->addWidget(note);
  layout->addWidget(buttons);
  setMinimumWidth(520);

  // This runs after the list is filled, so Edit and Remove start disabled when no address was
  // passed in.
  EnableListButtons();
  connect(buttons, &QDialogButtonBox::accepted, this, &CWebSecurityDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CWebSecurityDlg::reject);
  connect(m_Add, &QPushButton::clicked, this, &CWebSecurityDlg::OnAdd);
  connect(m_Edit, &QPushButton::clicked, this, &CWebSecurityDlg::OnEdit);
  connect(m_Remove, &QPushButton::clicked, this, &CWebSecurityDlg::OnRemove);
  connect(m_List, &QListWidget::itemDoubleClicked, this, &CWebSecurityDlg::OnEdit);
  // Only edits to the new password, to the timeout and clicks on a radio mark a change; typing the
  // current or confirm password does not.
  auto changed = [this] { m_Changed = true; };
  connect(m_New, &QLineEdit::textEdited, this, changed);
  connect(m_TimeoutField, &QLineEdit::textEdited, this, changed);
  for (QRadioButton* radio : m_Radio) connect(radio, &QRadioButton::clicked, this, changed);
}

int CWebSecurityDlg::InsertSorted(const QString& address) {
  int row = 0;
  while (row < m_List->count() && QString::compare(m_List->item(row)->text(), address, Qt::CaseInsensitive) <= 0)
    ++row;
  m_List->insertItem(row, address);
  return row;
}

void CWebSecurityDlg::EnableListButtons() {
  bool any = m_List->count() > 0;
  m_Edit->setEnabled(any);
  m_Remove->setEnabled(any);
}

// The new address is inserted in sorted order and selected. The buttons are re-enabled, because
// the list may have been empty before.
void CWebSecurityDlg::OnAdd() {
  CIPAddressDlg dialog(this, m_List);
  if (dialog.exec() != QDialog::Accepted) return;
  m_List->setCurrentRow(InsertSorted(dialog.Address()));
  EnableListButtons();
  m_Changed = true;
}

// Only an edit that CIPAddressDlg reports as changed sets m_Changed; accepting the same text
// unchanged leaves it as it was.
void CWebSecurityDlg::OnEdit() {
  int row = m_List->currentRow();
  if (row < 0) return;
  CIPAddressDlg dialog(this, m_List, m_List->item(row)->text());
  if (dialog.exec() != QDialog::Accepted) return;
  // Replaced in place; the list is not sorted again.
  m_List->item(row)->setText(dialog.Address());
  m_List->setCurrentRow(row);
  if (dialog.Changed()) m_Changed = true;
}

// After a delete, the row that moved up into the old position is selected. If the last row went,
// the new last is selected instead: with three rows, removing row 2 leaves a count of 2 and
// selects row 1.
void CWebSecurityDlg::OnRemove() {
  int row = m_List->currentRow();
  if (row < 0) return;
  if (!AskYesNo(this, "Are you sure you want to delete this entry ...?", kApplicationTitle)) return;
  delete m_List->takeItem(row);
  m_Changed = true;
  if (m_List->count() > 0) m_List->setCurrentRow(row < m_List->count() ? row : m_List->count() - 1);
  EnableListButtons();
}

// Checks run in order and each failure returns with focus on the offending field: current
// password, confirmation, length, logon choice, then timeout. Results are stored only when all of
// them pass.
void CWebSecurityDlg::accept() {
  const std::string current = FieldText(m_Current, static_cast<int>(kPathSize));
  const std::string newPassword = FieldText(m_New, static_cast<int>(kPathSize));
  const std::string confirm = FieldText(m_Confirm, static_cast<int>(kPathSize));
  // With logon type Never there is no password to check, so the current field must be empty.
  // Otherwise it must equal the stored password exactly; when the stored password is empty, an
  // empty entry passes.
  bool wrong = m_LogonType == kLogonNever ? !current.empty() : current != m_StoredPassword;
  if (wrong) {
    ShowWarning(this, "The password entered is incorrect ...");
    FocusAndSelectField(this, m_Current);
    return;
  }
  // An empty new password skips the confirmation check entirely.
  if (!newPassword.empty() && newPassword != confirm) {
    ShowWarning(this, "The new password and it's confirmation do not match. Please re-enter these passwords ...");
    FocusAndSelectField(this, m_Confirm);
    return;
  }
  // The web server reads back at most 99 characters; a longer password would lock everyone out.
  if (newPassword.size() > kWebPasswordLimit) {
    ShowWarning(this, "The new password may hold at most 99 characters. Please enter a shorter password ...");
    FocusAndSelectField(this, m_New);
    return;
  }
  // Choosing Never needs an explicit Yes. The other radios need either the current or a new
  // password typed. For example, if the stored type is Never and the user picks the first radio
  // with both fields empty, the new-password prompt appears.
  int32_t logonType = m_LogonType;
  if (m_Radio[2]->isChecked()) {
    if (ShowMessage(this,
                    "Selecting no password means that no authentication will be performed before a Tavish Monitor web "
                    "report is displayed ...\n\nAre you sure you want to continue with no password verification ...?",
                    "Confirm No Password", QMessageBox::Question,
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return;
    logonType = kLogonNever;
  } else if (!current.empty() || !newPassword.empty()) {
    logonType = m_Radio[0]->isChecked() ? kLogonAnyReport : kLogonNonReadOnly;
  } else {
    ShowMessage(this, "Please enter and confirm your new password ...", kApplicationTitle, QMessageBox::NoIcon);
    FocusAndSelectField(this, m_New);
    return;
  }
  // An empty field fails toLongLong and gets the warning. "0" fails the lower bound; "1440"
  // passes. 35791394 minutes is 2147483640 seconds, which still fits in int32_t.
  bool number = false;
  qlonglong timeout = m_TimeoutField->text().toLongLong(&number);
  if (!number || timeout < kMinSessionTimeout || timeout > kMaxSessionTimeout) {
    ShowWarning(this, "Please enter an integer between 1 and 35791394.");
    FocusAndSelectField(this, m_TimeoutField);
    return;
  }
  // The addresses are taken in the list's current order, which an in-place edit may have left
  // unsorted.
  m_LogonType = logonType;
  m_Addresses.clear();
  for (int i = 0; i < m_List->count(); ++i) m_Addresses << m_List->item(i)->text();
  m_NewPassword = newPassword;
  m_Timeout = static_cast<int32_t>(timeout);
  QDialog::accept();
}

}  // namespace vlzt
