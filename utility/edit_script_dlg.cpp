// utility/edit_script_dlg.cpp
#include "utility/edit_script_dlg.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/error.h"
#include "platform/file.h"
#include "support/vlZTLog.h"
#include "utility/icons.h"
#include "utility/message_boxes.h"
#include "utility/script_templates.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

// Builds a word-wrapping label, which the layout takes over when it is added.
QLabel* Wrapped(const char* text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// A text starting with a quote gives what lies between the quotes: "\"/opt/a b.sh\" -x" gives
// "/opt/a b.sh". If there is no closing quote, everything after the opening quote is returned. A
// quote later in the text gives what comes before it, minus trailing spaces: "/opt/run.sh \"x\""
// gives "/opt/run.sh". A text with no quote is returned unchanged, including any parameters.
std::string ScriptPathOfEntry(const std::string& text) {
  size_t quote = text.find('"');
  if (quote == std::string::npos) return text;
  if (quote == 0) {
    size_t closing = text.find('"', 1);
    return text.substr(1, closing == std::string::npos ? std::string::npos : closing - 1);
  }
  std::string path = text.substr(0, quote);
  while (!path.empty() && path.back() == ' ') path.pop_back();
  return path;
}

// Skips leading spaces and at most one opening quote, then requires a '/'. So "  \"/x\"" is true,
// while "run.sh", an empty or all-space text, and a lone quote are false.
bool IsFullScriptPath(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  if (text[first] == '"') ++first;
  return first < text.size() && text[first] == '/';
}

CEditScriptDlg::CEditScriptDlg(const std::string& path, int kind, QWidget* parent)
    : QDialog(parent), m_Path(path), m_Kind(kind), m_Group(new QGroupBox), m_Text(new QPlainTextEdit) {
  setObjectName("CEditScriptDlg");
  setWindowTitle("Edit File or Script");
  setWindowIcon(ApplicationIcon());
  m_Group->setObjectName("FileGroup");
  m_Text->setObjectName("ScriptText");
  m_Text->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_Text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The TypeWriter hint lets Qt choose a fixed-pitch font even when no family is named
  // "monospace".
  QFont fixed("monospace");
  fixed.setStyleHint(QFont::TypeWriter);
  m_Text->setFont(fixed);

  auto* markers = new QLabel(
      "<table><tr><td>&lt;$$ERROR&gt;</td><td>- to include the text of the error/alert message</td></tr>"
      "<tr><td>&lt;$$SERVER&gt;</td><td>- to include the server name</td></tr>"
      "<tr><td>&lt;$$TIMELOGGED&gt;</td><td>- to include the time alert was generated</td></tr></table>");
  markers->setTextFormat(Qt::RichText);
  auto* groupLayout = new QVBoxLayout(m_Group);
  groupLayout->addWidget(m_Text);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("OKButton");
  // OK is neither the default nor an auto-default button, so pressing Enter does not trigger it;
  // saving takes a click.
  buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
  buttons->button(QDialogButtonBox::Ok)->setDefault(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &CEditScriptDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CEditScriptDlg::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Wrapped("This file will be run by the Tavish Monitor's Alert Engine. To include alert-specific "
                            "information, simply include placemarkers directly within the files. These include ..."));
  layout->addWidget(markers);
  layout->addWidget(Wrapped(
      "Scripts in other languages should read the alert's values from the environment instead, where they "
      "arrive as plain data: VLZT_MESSAGE (the alert message), VLZT_TITLE, VLZT_SERVER, VLZT_LEVEL, VLZT_TIME "
      "(the time logged), VLZT_SOURCE and VLZT_INFO1 to VLZT_INFO3."));
  layout->addWidget(new QLabel("Please click Help for more information."));
  layout->addWidget(m_Group, 1);
  layout->addWidget(buttons);
  resize(640, 520);
  // The file is loaded only after every widget exists, because Load fills m_Text and titles
  // m_Group.
  Load();
}

// Reads at most kMaxScriptSize bytes. If the file is too large, the read reports insufficient
// buffer, and that is shown as the memory message.
void CEditScriptDlg::Load() {
  m_Group->setTitle(QString("Edit the file %1").arg(QString::fromStdString(m_Path)));
  std::string contents;
  uint32_t rc = platform::ReadWholeFile(m_Path, contents, kMaxScriptSize);
  // A file that cannot be opened is new to the editor: the kind's template, if it has one.
  if (rc == static_cast<uint32_t>(platform::kErrorFileNotFound) || rc == static_cast<uint32_t>(platform::kErrorPathNotFound) ||
      rc == static_cast<uint32_t>(platform::kErrorAccessDenied)) {
    std::string text = ScriptTemplate(m_Kind);
    if (!text.empty()) {
      // CR LF becomes LF because accept writes every line end back as CR LF. If the template is
      // empty, the editor stays empty and no notice is set.
      m_Text->setPlainText(QString::fromStdString(text).replace("\r\n", "\n"));
      m_TemplateNotice = true;
    }
    return;
  }
  if (rc != 0) {
    vlZTLog_Message(1, 1, Owner(this), kUtilityModule, "CEditScriptDlg::OnInitDialog", "s",
                    rc == static_cast<uint32_t>(platform::kErrorInsufficientBuffer) ? "Error: Insufficient memory available ..."
                                                   : "Error: Unable to read the specified file ...");
    return;
  }
  // The file is decoded as UTF-8, which matches the UTF-8 bytes that toStdString produces when
  // accept saves.
  if (!contents.empty()) m_Text->setPlainText(QString::fromUtf8(contents).replace("\r\n", "\n"));
}

void CEditScriptDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!m_TemplateNotice) return;
  m_TemplateNotice = false;
  // The notice waits for a zero-delay timer, so it appears after the dialog is on screen and on
  // top of it. The flag is cleared first, so showing the dialog again does not repeat the notice.
  QTimer::singleShot(0, this, [this] {
    ShowMessage(this,
                "The entered file does not exist. A default template will be displayed ...\n\nPlease enter the "
                "appropriate values to reflect your environment, external system or provider, removing any lines "
                "that are not required.",
                "Velmora Tavish Monitor Alert Engine Template", QMessageBox::Information);
  });
}

void CEditScriptDlg::accept() {
  // Every line ends in CR LF, the last one too. A text that ends in a line break ends with
  // an empty block, which is not another line: saving a file again leaves it as it was.
  std::string bytes;
  const QTextDocument* document = m_Text->document();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    // For example, "a\nb\n" gives the blocks "a", "b" and an empty last block. That last block is
    // skipped, which saves "a\r\nb\r\n". An empty document is a single block that is also the
    // first one, so it is kept and saves "\r\n".
    if (!block.next().isValid() && block.text().isEmpty() && block != document->begin()) break;
    bytes += block.text().toStdString();
    bytes += "\r\n";
  }
  // If the write fails, the message is shown and the dialog stays open with the text unchanged, so
  // the user can try again.
  uint32_t rc = platform::WriteFileAtomically(m_Path, bytes);
  if (rc != 0) {
    vlZTLog_Message(1, 1, Owner(this), kUtilityModule, "CEditScriptDlg::OnOK", "s",
                    "Unable to save the file. Please check that the path exists, the file name is valid, you have "
                    "sufficient disk space and privileges to write to the directory specified ...");
    return;
  }
  QDialog::accept();
}

}  // namespace vlzt
