// utility/alert_message_settings_dlg.cpp
#include "utility/alert_message_settings_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "utility/field_routines.h"
#include "utility/icons.h"
#include "utility/message_boxes.h"

namespace vlzt {
namespace {

constexpr int kServerLimit = 49;
constexpr int kTitleLimit = 259;
constexpr int kTextLimit = 599;

// Builds a label that wraps long text over several lines. It has no parent until a layout adds it,
// and the layout then gives it to the dialog.
QLabel* Wrapped(const char* text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// m_Settings starts as a copy of the caller's values. Only a successful accept overwrites it, so
// after Cancel, Result() still returns what the dialog was given.
CAlertMessageSettingsDlg::CAlertMessageSettingsDlg(const AlertMessageSettings& settings, QWidget* parent)
    : QDialog(parent), m_Settings(settings), m_Server(new QLineEdit), m_Title(new QLineEdit),
      m_Text(new QPlainTextEdit) {
  setObjectName("CAlertMessageSettingsDlg");
  setWindowTitle("Velmora Tavish Monitor - E-mail & Network Message Settings");
  setWindowIcon(ApplicationIcon());
  m_Server->setObjectName("NetSendServerField");
  m_Title->setObjectName("TitleField");
  m_Text->setObjectName("TextField");
  // The title and server fields get their limits from setMaxLength. The plain text area has no
  // such setting, so the textChanged handler below enforces kTextLimit.
  m_Server->setMaxLength(kServerLimit);
  m_Title->setMaxLength(kTitleLimit);
  m_Server->setText(QString::fromStdString(settings.netSendServer));
  m_Title->setText(QString::fromStdString(settings.title));
  m_Text->setPlainText(QString::fromStdString(settings.text));

  auto* network = new QGroupBox("Network Message Server Settings");
  auto* networkLayout = new QGridLayout(network);
  networkLayout->addWidget(Wrapped("By default, the Messenger service on the local server will send network message "
                                   "alerts. To use a different server, enter it's name below ..."),
                           0, 0, 1, 2);
  networkLayout->addWidget(new QLabel("Network Message Server : "), 1, 0);
  networkLayout->addWidget(m_Server, 1, 1);

  auto* message = new QGroupBox("Alert Message Text");
  auto* messageLayout = new QGridLayout(message);
  messageLayout->addWidget(Wrapped("By default, alert text includes details of the error message, along with "
                                   "additional details of the server & when the alert was raised. To override this "
                                   "text, enter the message title & text below ..."),
                           0, 0, 1, 2);
  messageLayout->addWidget(new QLabel("Title of E-mail Alerts : "), 1, 0);
  messageLayout->addWidget(m_Title, 1, 1);
  messageLayout->addWidget(new QLabel("Text of E-mail or Network Alerts : "), 2, 0, Qt::AlignTop);
  messageLayout->addWidget(m_Text, 2, 1);
  messageLayout->addWidget(Wrapped("Placemarkers such as <$$ERROR>, <$$SERVER> and <$$TIMELOGGED> in the title and "
                                   "text are replaced by the alert's details when it is sent."),
                           3, 0, 1, 2);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKButton");
  connect(buttons, &QDialogButtonBox::accepted, this, &CAlertMessageSettingsDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAlertMessageSettingsDlg::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(network);
  layout->addWidget(message);
  layout->addWidget(Wrapped("Note that the Windows Messenger service must be running on the above machine and any "
                            "client machines for network messages to be received."));
  layout->addWidget(buttons);
  setMinimumWidth(520);

  // The change flag follows user edits only. textEdited is not emitted by setText, and the
  // textChanged connection is made after setPlainText above, so filling the fields at start-up
  // does not count as a change.
  auto changed = [this] { m_Changed = true; };
  connect(m_Server, &QLineEdit::textEdited, this, changed);
  connect(m_Title, &QLineEdit::textEdited, this, changed);
  // If the text goes past the limit, only the first 599 characters are kept: pasting 650 leaves
  // 599. The signal blocker stops setPlainText from calling this handler again. Moving the cursor
  // to the end puts back the place where the user was typing, because setPlainText sends the
  // cursor to the start.
  connect(m_Text, &QPlainTextEdit::textChanged, this, [this] {
    // The text area has no length limit of its own: cut what goes past it.
    if (m_Text->toPlainText().size() > kTextLimit) {
      QString cut = m_Text->toPlainText().left(kTextLimit);
      const QSignalBlocker blocker(m_Text);
      m_Text->setPlainText(cut);
      m_Text->moveCursor(QTextCursor::End);
    }
    m_Changed = true;
  });
}

// The title and text must either both be empty or both be given; title != text is true when
// exactly one is filled. For example, a title with no text shows the warning and focuses the text
// area. The server field is never checked and may be empty.
void CAlertMessageSettingsDlg::accept() {
  bool title = !m_Title->text().isEmpty();
  bool text = !m_Text->toPlainText().isEmpty();
  if (title != text) {
    ShowMessage(this, "Both the Title and the message Text must be entered to customise the message ...",
                "Tavish Monitor Configuration Utility", QMessageBox::Warning);
    // The cast is needed because the two pointers have different types, and the conditional needs
    // one common type.
    FocusAndSelectField(this, title ? static_cast<QWidget*>(m_Text) : m_Title);
    return;
  }
  // m_Settings is written only after the title/text check passes. A rejected accept leaves it and
  // the dialog as they were.
  m_Settings.netSendServer = FieldText(m_Server, kServerLimit);
  m_Settings.title = FieldText(m_Title, kTitleLimit);
  m_Settings.text = FieldText(m_Text, kTextLimit);
  QDialog::accept();
}

}  // namespace vlzt
