// The console wire format: lengths that count themselves, completeness, fields bounded by the
// bytes that arrived, and the reading of whole messages as a console does it.
#include "console/console_message.h"

#include <gtest/gtest.h>

#include "platform/machine_root.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using testing::TestRoot;

class ConsoleMessageTest : public TestRoot {
 protected:
  std::string Log() const { return testing::ReadFile(platform::JoinPath(root(), "log/VLMZT.LOG")); }
};

TEST_F(ConsoleMessageTest, OutboundLengthIsTheWholeMessage) {
  std::string m;
  ASSERT_EQ(GenerateOutboundConsoleMessage(m, 0, "abc"), 1);
  EXPECT_EQ(m, "CSL##15##0##abc");
  ASSERT_EQ(GenerateOutboundConsoleMessage(m, 25, ""), 1);
  EXPECT_EQ(m, "CSL##13##25##");
  // Where the length gains a digit (a length of 99 becomes 101 characters with its own
  // three digits, not 101 with two) the declared length still equals the message's.
  for (int32_t type : {0, 8, 25, 1234}) {
    for (size_t body = 0; body < 1200; ++body) {
      ASSERT_EQ(GenerateOutboundConsoleMessage(m, type, std::string(body, 'x')), 1);
      ConsoleMessage parsed;
      ASSERT_TRUE(ParseConsoleMessage(m, parsed)) << m;
      ASSERT_EQ(parsed.length, m.size()) << m;
      ASSERT_EQ(parsed.type, type);
      ASSERT_EQ(parsed.body.size(), body);
    }
  }
  // A body is text: it ends at a NUL, and the length says so.
  ASSERT_EQ(GenerateOutboundConsoleMessage(m, 8, std::string("ab\0cd", 5)), 1);
  EXPECT_EQ(m, "CSL##14##8##ab");
}

TEST_F(ConsoleMessageTest, CompletenessFollowsTheLengthField) {
  struct Case {
    std::string received;
    ConsoleMessageState state;
  };
  const std::string huge(60, '9');
  const Case cases[] = {
      {"CSL##", ConsoleMessageState::kIncomplete},
      {"CSL##1", ConsoleMessageState::kIncomplete},  // the length may go on
      {"CSL##16", ConsoleMessageState::kIncomplete},
      {"CSL##16##5##300", ConsoleMessageState::kIncomplete},
      {"CSL##16##5##3000", ConsoleMessageState::kComplete},
      {"CSL##16##5##3000 and more", ConsoleMessageState::kComplete},
      {std::string("CSL##16##5##300\0" "0", 16), ConsoleMessageState::kIncomplete},
      {"CSL##x##5##3000", ConsoleMessageState::kMalformed},
      {"CSL##1x", ConsoleMessageState::kMalformed},
      {"CSL##0##5##3000", ConsoleMessageState::kMalformed},
      {"CSL####5##3000", ConsoleMessageState::kMalformed},
      {"CSL##-16##5##3000", ConsoleMessageState::kMalformed},
      {"CSL##99999999999##5##3000", ConsoleMessageState::kMalformed},
      {"CSL##" + huge + "##5##3000", ConsoleMessageState::kMalformed},
      {"CSL##" + huge, ConsoleMessageState::kMalformed},  // no length field is that long
      {"CSL##70000##5##3000", ConsoleMessageState::kMalformed},
      {"CSL" + std::string(1200, 'x'), ConsoleMessageState::kMalformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExamineConsoleMessage(c.received), c.state) << c.received;
    EXPECT_EQ(CheckCompleteConsoleMessage(c.received), c.state == ConsoleMessageState::kComplete ? 1 : 0);
  }
  size_t malformed = 0;
  for (const Case& c : cases) malformed += c.state == ConsoleMessageState::kMalformed;
  std::string log = Log();
  size_t lines = 0;
  for (size_t at = log.find("Inbound message length is not numeric"); at != std::string::npos;
       at = log.find("Inbound message length is not numeric", at + 1))
    ++lines;
  EXPECT_EQ(lines, malformed) << log;
  EXPECT_NE(log.find("vlZTConsoleShared CheckCompleteConsoleMessage: Inbound message length is not numeric"),
            std::string::npos);
}

TEST_F(ConsoleMessageTest, FieldsStayWithinTheReceivedBytes) {
  EXPECT_EQ(SplitConsoleFields("CSL##16##5##3000", 3), (std::vector<std::string>{"16", "5", "3000"}));
  EXPECT_EQ(SplitConsoleFields("CSL##16##5##3000##extra", 3), (std::vector<std::string>{"16", "5", "3000"}));
  EXPECT_EQ(SplitConsoleFields("CSL##12##5##", 3), (std::vector<std::string>{"12", "5", ""}));
  EXPECT_EQ(SplitConsoleFields("CSL##12", 3), (std::vector<std::string>{"12"}));
  EXPECT_TRUE(SplitConsoleFields("CSL", 3).empty());
  EXPECT_EQ(SplitConsoleFields(std::string("CSL##9##16##a\0b", 15), 3), (std::vector<std::string>{"9", "16", "a"}));
  // A field longer than 999 characters keeps its first 999; the next field still follows.
  std::vector<std::string> long_ = SplitConsoleFields("CSL##" + std::string(5000, '7') + "##16##name", 3);
  ASSERT_EQ(long_.size(), 3u);
  EXPECT_EQ(long_[0], std::string(999, '7'));
  EXPECT_EQ(long_[1], "16");
  EXPECT_EQ(long_[2], "name");

  struct Number {
    const char* text;
    std::optional<uint32_t> value;
  };
  const Number numbers[] = {{"3000", 3000u}, {"65535", 65535u}, {"65536", std::nullopt}, {"0", std::nullopt},
                            {"", std::nullopt}, {"12a", std::nullopt}, {"-1", std::nullopt}, {" 1", std::nullopt},
                            {"99999999999999999999999", std::nullopt}, {"007", 7u}};
  for (const Number& n : numbers) EXPECT_EQ(ParseConsoleNumber(n.text, 65535), n.value) << n.text;
}

TEST_F(ConsoleMessageTest, ConsolesReadWholeMessages) {
  ConsoleMessage m;
  std::string text;
  ASSERT_EQ(GenerateOutboundConsoleMessage(text, 8, "HOST##Product##time##title##text ## with ##"), 1);
  ASSERT_TRUE(ParseConsoleMessage(text, m));
  EXPECT_EQ(m.type, 8);
  EXPECT_EQ(SplitConsoleBody(m.body, 5),
            (std::vector<std::string>{"HOST", "Product", "time", "title", "text ## with ##"}));
  EXPECT_EQ(SplitConsoleBody("a##b", 5), (std::vector<std::string>{"a", "b"}));
  // What follows the declared length is not the message's (the bytes of a file).
  ASSERT_EQ(GenerateOutboundConsoleMessage(text, 18, "The requested file is about to be sent"), 1);
  ASSERT_TRUE(ParseConsoleMessage(text + "FILEBYTES", m));
  EXPECT_EQ(m.body, "The requested file is about to be sent");
  for (const char* bad : {"", "CSL", "CSL##", "CSL##12##", "CSL##x##0##", "XSL##12##0##", "CSL##12##y##"})
    EXPECT_FALSE(ParseConsoleMessage(bad, m)) << bad;
}

}  // namespace
}  // namespace vlzt
