// The journal export format: text and binary fields, entries cut anywhere, and what makes a
// stream malformed.
#include "tools/journal_export.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vlzt::journal {
namespace {

std::string Binary(const std::string& name, const std::string& data) {
  std::string out = name + "\n";
  uint64_t size = data.size();
  for (int i = 0; i < 8; ++i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
  return out + data + "\n";
}

TEST(JournalExportTest, EntriesParseTheSameWhereverTheInputIsCut) {
  const std::string binaryMessage("two\nlines and a zero \0 byte", 27);
  const std::string stream = "\n__CURSOR=s=1;i=1\nMESSAGE=first\nTAG=a\nTAG=b\n\n" +
                             Binary("MESSAGE", binaryMessage) + "PRIORITY=3\nEMPTY=\n" + Binary("NOTHING", "") +
                             "\n\n\nLAST=no blank line after it\n";
  // The whole stream.
  JournalEntry e;
  size_t consumed = 0;
  std::string why;
  ASSERT_EQ(ParseExportEntry(stream, true, &e, &consumed, &why), ExportParse::kEntry) << why;
  const size_t firstEnd = consumed;
  EXPECT_EQ(e.fields.size(), 4u);
  EXPECT_EQ(*e.Find("MESSAGE"), "first");
  EXPECT_EQ(*e.Find("TAG"), "a");
  EXPECT_EQ(e.fields[3].second, "b");
  EXPECT_EQ(e.Find("PRIORITY"), nullptr);
  std::string_view rest(stream);
  rest.remove_prefix(firstEnd);
  ASSERT_EQ(ParseExportEntry(rest, true, &e, &consumed, &why), ExportParse::kEntry) << why;
  const size_t secondEnd = firstEnd + consumed;
  EXPECT_EQ(*e.Find("MESSAGE"), binaryMessage);
  EXPECT_EQ(*e.Find("EMPTY"), "");
  EXPECT_EQ(*e.Find("NOTHING"), "");
  rest.remove_prefix(consumed);
  // Without the promise that nothing follows, the last entry may still grow.
  EXPECT_EQ(ParseExportEntry(rest, false, &e, &consumed, &why), ExportParse::kNeedMore);
  ASSERT_EQ(ParseExportEntry(rest, true, &e, &consumed, &why), ExportParse::kEntry) << why;
  EXPECT_EQ(*e.Find("LAST"), "no blank line after it");
  EXPECT_EQ(secondEnd + consumed, stream.size());
  rest.remove_prefix(consumed);
  EXPECT_EQ(ParseExportEntry(rest, true, &e, &consumed, &why), ExportParse::kNeedMore);

  // Every prefix of the first two entries either waits for more or gives the same entry.
  for (size_t cut = 0; cut < secondEnd; ++cut) {
    std::string_view part(stream.data(), cut);
    ExportParse r = ParseExportEntry(part, false, &e, &consumed, &why);
    if (cut < firstEnd) {
      ASSERT_EQ(r, ExportParse::kNeedMore) << "cut at " << cut;
      ASSERT_LE(consumed, 1u);
    } else {
      ASSERT_EQ(r, ExportParse::kEntry) << "cut at " << cut;
      ASSERT_EQ(consumed, firstEnd);
    }
  }
}

TEST(JournalExportTest, MalformedStreamsAreRefusedWithThePlace) {
  std::string hugeSize = "BIG\n";
  for (int i = 0; i < 8; ++i) hugeSize += static_cast<char>(0xFF);
  std::string manyFields;
  for (size_t i = 0; i <= kMaxExportFields; ++i) manyFields += "F=x\n";
  struct Case {
    std::string input;
    bool atEnd;
    size_t where;
  } cases[] = {
      {"A=1\nlower=2\n\n", false, 4},                         // not a field name
      {"A=1\n1ST=2\n\n", false, 4},                           // starts with a digit
      {"A=1\n" + std::string(65, 'N') + "=x\n\n", false, 4},  // name too long
      {Binary("M", "abc").replace(13, 1, "X") + "\n", false, 13},  // binary without its line feed
      {hugeSize + "xxxx", false, 0},                          // declared size over the limit
      {manyFields + "\n", false, 4 * kMaxExportFields},
      {"A=1\nB=unfinished", true, 4},                         // cut short at the end
      {"A=" + std::string(kMaxExportFieldSize + 1, 'v') + "\n\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    JournalEntry e;
    size_t consumed = 0;
    std::string why;
    EXPECT_EQ(ParseExportEntry(c.input, c.atEnd, &e, &consumed, &why), ExportParse::kMalformed);
    EXPECT_EQ(consumed, c.where);
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(e.fields.empty());
  }
  // A size that promises more than is there only waits: nothing is allocated for it.
  JournalEntry e;
  size_t consumed = 0;
  std::string big = Binary("M", std::string(1000, 'x')).substr(0, 20);
  EXPECT_EQ(ParseExportEntry(big, false, &e, &consumed, nullptr), ExportParse::kNeedMore);
}

}  // namespace
}  // namespace vlzt::journal
