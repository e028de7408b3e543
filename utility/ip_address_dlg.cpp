// utility/ip_address_dlg.cpp
#include "utility/ip_address_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/text.h"
#include "support/vlZTLog.h"
#include "utility/field_routines.h"
#include "utility/icons.h"
#include "utility/message_boxes.h"
#include "utility/programs.h"
#include "utility/utility_names.h"

namespace vlzt {

CIPAddressDlg::CIPAddressDlg(QWidget* parent, QListWidget* list, const QString& address)
    : QDialog(parent), m_Field(new QLineEdit(address)), m_List(list), m_Address(address), m_Original(address) {
  setObjectName("CIPAddressDlg");
  setWindowTitle("Add/Edit IP Address or Mask");
  setWindowIcon(ApplicationIcon());
  m_Field->setObjectName("AddressField");
  // Allows 19 characters and focuses the field at once.
  LimitFieldText(1, this, m_Field, 20);
  auto* intro = new QLabel(
      "Web Client's from the following IP address (or any client containing a partial address) will be able to "
      "access the Tavish Monitor's web reports ...");
  intro->setWordWrap(true);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("IP address : "));
  row->addWidget(m_Field, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKButton");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("CancelButton");
  buttons->button(QDialogButtonBox::Help)->setObjectName("HelpButton");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(row);
  layout->addWidget(buttons);
  setMinimumWidth(380);
  connect(buttons, &QDialogButtonBox::accepted, this, &CIPAddressDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CIPAddressDlg::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [] { vlZTUTL_LaunchHelpFile("#AddingIPAddress", 1); });
  // textEdited fires only when the user types, not when text is set from code, so Changed() stays
  // true even if the user types the original address back.
  connect(m_Field, &QLineEdit::textEdited, this, [this] { m_Changed = true; });
}

void CIPAddressDlg::accept() {
  // An empty or all-space entry stops here, so the text is not empty when its last character is
  // read below.
  if (!vlZTUTL_ValidateEntry(this, m_Field, "IP-Address")) return;
  const QString text = QString::fromStdString(FieldText(m_Field, 20));
  // The service keeps the addresses as one list separated by spaces: a space inside an entry
  // would make two entries of it, the second admitting clients nobody listed.
  bool spaced = false;
  for (QChar c : text) spaced = spaced || c.isSpace() || c.category() == QChar::Other_Control;
  // The address must end in an ASCII digit: QChar::isDigit also accepts digits of other scripts,
  // which the check above 127 refuses. For example, "10.0.1." is refused and "10.0" passes.
  if (spaced || !text.back().isDigit() || text.back().unicode() > 127) {
    ShowMessage(this, "The IP Address contains an invalid character/digit ...", kApplicationTitle,
                QMessageBox::Warning);
    FocusAndSelectField(this, m_Field);
    return;
  }
  // Addresses are compared ignoring case. The duplicate check is skipped when the text is still
  // the opened address, so confirming it unchanged is allowed.
  if (text != m_Original) {
    for (int i = 0; m_List && i < m_List->count(); ++i) {
      if (platform::EqualsIgnoreCase(m_List->item(i)->text().toStdString(), text.toStdString())) {
        FocusAndSelectField(this, m_Field);
        vlZTLog_Message(1, 1, Owner(this), kApplicationTitle, "ConfigKeyword", "s",
                        "The value entered already exists in the list ...");
        return;
      }
    }
  }
  m_Address = text;
  QDialog::accept();
}

}  // namespace vlzt
