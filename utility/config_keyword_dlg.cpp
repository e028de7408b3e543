// utility/config_keyword_dlg.cpp
#include "utility/config_keyword_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/text.h"
#include "support/vlZTLog.h"
#include "utility/field_routines.h"
#include "utility/icons.h"
#include "utility/message_boxes.h"
#include "utility/utility_names.h"

namespace vlzt {

// m_Original keeps the phrase as it was given, so OK on an unchanged phrase skips the duplicate
// check. m_Phrases may be null, in which case no duplicate check is made.
CConfigKeywordDlg::CConfigKeywordDlg(const std::string& phrase, const QListWidget* phrases, QWidget* parent)
    : QDialog(parent),
      m_Phrase(phrase),
      m_Original(phrase),
      m_Phrases(phrases),
      m_Text(new QPlainTextEdit(QString::fromStdString(phrase))),
      m_OK(new QPushButton("OK")),
      m_Cancel(new QPushButton("&Cancel")) {
  setObjectName("CConfigKeywordDlg");
  setWindowTitle("Velmora - Add/Edit Keyword or Phrase");
  setWindowIcon(ApplicationIcon());
  m_Text->setObjectName("PhraseField");
  m_OK->setObjectName("OKButton");
  m_Cancel->setObjectName("CancelButton");
  m_OK->setDefault(true);
  m_Cancel->setAutoDefault(false);
  // Tab moves focus on to the buttons instead of adding a tab character to the phrase.
  m_Text->setTabChangesFocus(true);
  m_Text->setMinimumHeight(70);

  auto* prompt = new QLabel("Please enter/edit the keyword or phrase you wish Velmora to monitor or ignore ...");
  prompt->setWordWrap(true);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(m_OK);
  buttons->addWidget(m_Cancel);
  buttons->addStretch(1);
  auto* left = new QVBoxLayout;
  left->addWidget(prompt);
  left->addWidget(m_Text, 1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(buttons);
  setMinimumWidth(460);

  connect(m_OK, &QPushButton::clicked, this, &CConfigKeywordDlg::accept);
  connect(m_Cancel, &QPushButton::clicked, this, &CConfigKeywordDlg::reject);
  // The initial phrase is selected, so typing replaces it.
  m_Text->selectAll();
  m_Text->setFocus(Qt::OtherFocusReason);
}

// Both validations run before anything is stored. If either returns false, the dialog stays open
// and m_Phrase keeps its previous value.
void CConfigKeywordDlg::accept() {
  std::string text = FieldText(m_Text);
  if (!vlZTUTL_ValidateEntry(this, m_Text, "Phrase entered")) return;
  if (!vlUTL_ValidateChars(this, m_Text, "Phrase entered", '*', 1)) return;
  // The comparison ignores case, so "Error" is refused when "ERROR" is already listed.
  if (text != m_Original && m_Phrases) {
    for (int row = 0; row < m_Phrases->count(); ++row) {
      if (!platform::EqualsIgnoreCase(m_Phrases->item(row)->text().toStdString(), text)) continue;
      vlZTLog_Message(1, 1, Owner(this), kApplicationTitle, "ConfigKeyword", "s",
                      "The value entered already exists in the list ...");
      FocusAndSelectField(this, m_Text);
      return;
    }
  }
  m_Phrase = text;
  QDialog::accept();
}

}  // namespace vlzt
