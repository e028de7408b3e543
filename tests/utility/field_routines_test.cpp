// The field routines every page uses, on real widgets typed into as a user does: the checks
// of an entry, their messages and log lines, focusing and selecting the offending field, and
// the length limit.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include "tests/utility/ui_testing.h"
#include "utility/field_routines.h"

namespace vlzt {
namespace {

using testing::MessageBoxAnswerer;

// Two line edits, so a test can move the focus off the checked field and then see whether a
// routine moves it back.
class FieldRoutinesTest : public testing::UtilityTest {
 protected:
  void SetUp() override {
    UtilityTest::SetUp();
    auto* layout = new QVBoxLayout(&m_Dialog);
    m_Field = new QLineEdit;
    m_Other = new QLineEdit;
    layout->addWidget(m_Field);
    layout->addWidget(m_Other);
    m_Dialog.show();
    // Focus and key clicks only behave as for a user in the active window, so waiting here keeps
    // the focus checks from failing at random.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_Dialog));
  }
  // The field holds `text`, typed, and the focus is elsewhere.
  void Type(const QString& text) {
    // Clearing first stops one case's text from running into the next.
    m_Field->clear();
    m_Field->setFocus();
    QTest::keyClicks(m_Field, text);
    m_Other->setFocus();
  }
  // The field the dialog gives the focus to whenever it is the active window.
  QWidget* Focused() { return m_Dialog.focusWidget(); }

  QDialog m_Dialog;
  QLineEdit* m_Field = nullptr;
  QLineEdit* m_Other = nullptr;
};

TEST_F(FieldRoutinesTest, AnEntryNeedsACharacterOtherThanASpace) {
  struct Case {
    const char* typed;
    int result;
  };
  // Empty and all-space entries return 0, and one non-space character anywhere passes: "  x "
  // keeps its spaces and still returns 1. "0" passes too, so a lone digit zero does not count as
  // empty.
  for (const Case& c : {Case{"", 0}, Case{"    ", 0}, Case{"  x ", 1}, Case{"0", 1}}) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "'");
    Type(c.typed);
    // Created after typing, so it records only the boxes raised by the call under test.
    MessageBoxAnswerer boxes;
    EXPECT_EQ(vlZTUTL_ValidateEntry(&m_Dialog, m_Field, "Command"), c.result);
    if (c.result == 1) {
      EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
      EXPECT_EQ(Focused(), m_Other) << "a good entry leaves the focus where it was";
      continue;
    }
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, "You must enter a valid Command");
    EXPECT_EQ(boxes.Seen()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes.Seen()[0].owned);
    EXPECT_EQ(Focused(), m_Field);
    // All of the typed text is selected, spaces included, so the user's next keystroke replaces
    // the bad entry.
    EXPECT_EQ(m_Field->selectedText(), QString(c.typed));
  }
  // Checked once after the loop: each of the two rejected cases writes this line under the
  // routine's name.
  EXPECT_NE(Log().find("vlZTUTL vlZTUTL_ValidateEntry: You must enter a valid Command"), std::string::npos) << Log();
}

TEST_F(FieldRoutinesTest, IllegalCharactersAreNamedInTheirOrder) {
  const std::string tail = "). Please remove these characters before proceeding ...";
  struct Case {
    int character;
    const char* typed;
    int required;
    std::string message;  // empty: accepted
  };
  // With 32 a space is refused. With -1 the quote in "it's #1!" is named although a hash and an
  // exclamation mark follow, and spaces pass. With '*' and required 1 an empty field gets the
  // missing-entry message, but a single space is accepted, unlike in vlZTUTL_ValidateEntry. With
  // required 0 an empty field passes.
  const Case cases[] = {
      {32, "two words", 0, "Name contains one or more illegal characters (e.g. a space" + tail},
      {32, "oneword", 1, ""},
      {-1, "it's #1!", 0, "Name contains one or more illegal characters (e.g. a single quote" + tail},
      {-3, "#1!", 0, "Name contains one or more illegal characters (e.g. a hash" + tail},
      {-1, "hello!", 0, "Name contains one or more illegal characters (e.g. an exclamation mark" + tail},
      {-1, "a space is fine here", 1, ""},
      {'*', "disk*", 1, "Name contains one or more illegal characters (e.g. *" + tail},
      {'*', "", 1, "You must enter a valid Name"},
      {'*', "", 0, ""},
      {'*', " ", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("character ") + std::to_string(c.character) + " typed '" + c.typed + "'");
    Type(c.typed);
    MessageBoxAnswerer boxes;
    // The return is 1 exactly when no message is expected.
    EXPECT_EQ(vlUTL_ValidateChars(&m_Dialog, m_Field, "Name", c.character, c.required), c.message.empty() ? 1 : 0);
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.Seen().empty()) << boxes.Texts();
      continue;
    }
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].text, c.message);
    EXPECT_EQ(Focused(), m_Field);
    EXPECT_EQ(m_Field->selectedText(), QString(c.typed));
    // Every rejection is also logged under this routine's name.
    EXPECT_NE(Log().find("vlZTUTL vlUTL_ValidateChars: " + c.message), std::string::npos);
  }
}

TEST_F(FieldRoutinesTest, LimitsKeepOneCharacterForTheEnd) {
  struct Case {
    int size;
    const char* typed;
    const char* kept;
  };
  // One slot is held back: size 4 keeps "abc" and size 3 keeps "ab". Sizes 2 and 0 both still keep
  // one character, "a".
  for (const Case& c : {Case{260, "server", "server"}, Case{4, "abcdef", "abc"}, Case{3, "abc", "ab"},
                        Case{2, "abc", "a"}, Case{0, "abc", "a"}}) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    // The limit is set before typing, so the extra key clicks are dropped as a user's would be.
    LimitFieldText(0, &m_Dialog, m_Field, c.size);
    Type(c.typed);
    EXPECT_EQ(m_Field->text().toStdString(), c.kept);
  }
  m_Other->setFocus();
  // With 1 as the first argument the routine also moves the focus to the field. Size 20 gives a
  // maximum length of 19.
  LimitFieldText(1, &m_Dialog, m_Field, 20);
  EXPECT_EQ(Focused(), m_Field);
  EXPECT_EQ(m_Field->maxLength(), 19);
}

TEST_F(FieldRoutinesTest, FocusAndSelectCoversTheKindsOfField) {
  auto* text = new QPlainTextEdit("first line\nsecond line");
  auto* combo = new QComboBox;
  combo->setEditable(true);
  combo->setEditText("Application");
  // Both are added after the dialog was shown, so each needs its own show() to become focusable.
  for (QWidget* field : {static_cast<QWidget*>(text), static_cast<QWidget*>(combo)}) {
    m_Dialog.layout()->addWidget(field);
    field->show();
  }
  FocusAndSelectField(&m_Dialog, text);
  EXPECT_EQ(Focused(), text);
  // QTextCursor::selectedText reports a line break as U+2029, so the whole two-line text is
  // selected.
  EXPECT_EQ(text->textCursor().selectedText(), QString("first line") + QChar(0x2029) + "second line");
  FocusAndSelectField(&m_Dialog, combo);
  EXPECT_EQ(Focused(), combo);
  EXPECT_EQ(combo->lineEdit()->selectedText(), "Application");
  // Passing 5 gives the first five characters. Without a limit the combo's edit text comes back
  // whole.
  EXPECT_EQ(FieldText(text, 5), "first");
  EXPECT_EQ(FieldText(combo), "Application");
}

}  // namespace
}  // namespace vlzt
