// Scrambled registry values: every byte value and every length survive the trip, the stored
// form, the failures with their texts, the connected computer's registry, and a registry file
// that only its owner can read.
#include "support/vlHlpSvcs.h"

#include <sys/stat.h>

#include <set>

#include "platform/machine_root.h"
#include "support/names.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using platform::HKEY_LOCAL_MACHINE;
// Every test stores its values under this key. SetUp creates it first, because a write into a key
// that does not exist fails, as the \Missing cases below show.
const std::string kKey = kAlertLoggingKey;

// Each test starts from TestRoot's set-up and then creates kKey, so that vlHlpSvc1 has a key to
// write into. The helpers read the current log file and the raw stored bytes, so the tests can
// check what the library logged and stored, not only its return codes.
class ScrambledValueTest : public testing::TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    ASSERT_EQ(vlZTREG_CreateKey(kKey), 1);
  }
  // Reads the whole current log file again on every call, so a later count sees every line written
  // since the earlier one.
  static std::string LogText() { return testing::ReadFile(vlZTLog_CurrentFile()); }
  static bool Logged(const std::string& function, const std::string& text) { return Count(function, text) > 0; }
  // Counts the places where " vlHlpSvcs <function>: <text>" occurs. The text only has to begin the
  // logged message, so "Internal error #2" also matches the longer #2 message. The search restarts
  // one character after each hit; a log holding the needle on two lines gives 2.
  static size_t Count(const std::string& function, const std::string& text) {
    std::string log = LogText();
    std::string needle = " vlHlpSvcs " + function + ": " + text;
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
  // Reads the stored bytes without unscrambling them. EXPECT_EQ stands here because a fatal gtest
  // assertion cannot sit in a function that returns a value; on a failed read the default RegValue
  // comes back.
  static platform::RegValue Raw(const std::string& name) {
    platform::RegValue v;
    EXPECT_EQ(platform::RegGetValue(HKEY_LOCAL_MACHINE, kKey, name, &v), 0);
    return v;
  }
};

// First checks the character mapping on its own: it must fit in 16 bits and invert exactly. Then
// it checks whole values of every allowed length.
TEST_F(ScrambledValueTest, EveryByteValueAndLengthRoundTrips) {
  std::set<uint32_t> words;
  for (int c = 0; c < 256; ++c) {
    uint32_t word = ScrambleCharacter(static_cast<uint8_t>(c));
    EXPECT_LT(word, 65536u);
    EXPECT_EQ(UnscrambleWord(word), c);
    words.insert(word);
  }
  // 256 distinct words for 256 characters means no two characters share a word, so UnscrambleWord
  // can always tell them apart.
  EXPECT_EQ(words.size(), 256u) << "two characters stored as the same word";

  // Lengths 0 to 128; together the texts hold every byte value at every position class.
  for (size_t length = 0; length <= kScrambledValueLimit; ++length) {
    std::string text;
    // Byte i of a text of `length` characters is (length*31 + i*7) mod 256. For length 2 that
    // gives 62 and 69; for length 128 the text starts with 128, 135.
    for (size_t i = 0; i < length; ++i) text += static_cast<char>((length * 31 + i * 7) % 256);
    ASSERT_EQ(vlHlpSvc1(text, HKEY_LOCAL_MACHINE, kKey, "Data2"), 1) << length;
    // The buffer starts non-empty, so the length-0 case proves that a read of a stored empty value
    // replaces it with "".
    std::string back = "untouched";
    ASSERT_EQ(vlHlpSvc2(HKEY_LOCAL_MACHINE, kKey, "Data2", back, 256), 1) << length;
    EXPECT_EQ(back, text) << length;
  }
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // The 256 byte values go in two halves of 128 characters, since 128 is the most one value may
  // hold. The write names the key with an "HKLM\" prefix and the read names it without one, so
  // both spellings must reach the same value.
  for (std::string half : {all.substr(0, 128), all.substr(128)}) {
    ASSERT_EQ(vlHlpSvc1(half, HKEY_LOCAL_MACHINE, "HKLM\\" + kKey, "Data1"), 1);
    std::string back;
    ASSERT_EQ(vlHlpSvc2(HKEY_LOCAL_MACHINE, kKey, "Data1", back, 256), 1);
    EXPECT_EQ(back, half);
  }
}

TEST_F(ScrambledValueTest, StoredAsOneLittleEndianWordPerCharacter) {
  ASSERT_EQ(vlHlpSvc1("secret", HKEY_LOCAL_MACHINE, kKey, "Data2"), 1);
  platform::RegValue v = Raw("Data2");
  EXPECT_EQ(v.type, platform::REG_BINARY);
  // Six characters at four bytes each give 24 bytes.
  ASSERT_EQ(v.data.size(), 24u);
  for (size_t i = 0; i < 6; ++i) {
    uint32_t word = 0;
    // Builds the word from byte 3 down to byte 0, so the first stored byte is the lowest. The
    // bytes 01 02 00 00 give 0x0201.
    for (int b = 3; b >= 0; --b) word = word << 8 | static_cast<uint8_t>(v.data[i * 4 + static_cast<size_t>(b)]);
    EXPECT_EQ(word, ScrambleCharacter(static_cast<uint8_t>("secret"[i])));
  }
  EXPECT_EQ(v.data.find("secret"), std::string::npos);

  // An empty text is stored as zero bytes, and reading it back turns "x" into "".
  ASSERT_EQ(vlHlpSvc1("", HKEY_LOCAL_MACHINE, kKey, "Data2"), 1);
  EXPECT_EQ(Raw("Data2").data, "");
  std::string back = "x";
  EXPECT_EQ(vlHlpSvc2(HKEY_LOCAL_MACHINE, kKey, "Data2", back, 256), 1);
  EXPECT_EQ(back, "");
}

TEST_F(ScrambledValueTest, FailuresAreLoggedAndLeaveTheBufferAlone) {
  std::string buffer = "kept";
  // A missing value is no failure.
  EXPECT_EQ(vlHlpSvc2(HKEY_LOCAL_MACHINE, kKey, "Data1", buffer, 256), 1);
  // A value that is absent counts as success, and the buffer keeps its old text.
  EXPECT_EQ(buffer, "kept");

  EXPECT_EQ(vlHlpSvc2(HKEY_LOCAL_MACHINE, kKey + "\\Missing", "Data1", buffer, 256), 0);
  EXPECT_TRUE(Logged("vlHlpSvc2", "Internal error #1 - unable to open the requested key in the Registry"));
  EXPECT_EQ(vlHlpSvc1("pw", HKEY_LOCAL_MACHINE, kKey + "\\Missing", "Data1"), 0);
  EXPECT_TRUE(Logged("vlHlpSvc1", "Internal error #1 - unable to save the requested value to the Registry"));
  // A key path beginning with HKCU is refused even though the root argument is HKEY_LOCAL_MACHINE;
  // the HKLM prefix, by contrast, is accepted earlier.
  EXPECT_EQ(vlHlpSvc1("pw", HKEY_LOCAL_MACHINE, "HKCU\\Software", "Data1"), 0);

  // 100 characters do not fit a buffer of 100 (the administrator's password buffer).
  ASSERT_EQ(vlHlpSvc1(std::string(100, 'p'), HKEY_LOCAL_MACHINE, kKey, "Data2"), 1);
  // The buffer size must be larger than the number of characters: 100 characters fail with a size
  // of 100 and succeed with 101.
  EXPECT_EQ(vlHlpSvc2(HKEY_LOCAL_MACHINE, kKey, "Data2", buffer, 100), 0);
  EXPECT_TRUE(Logged("vlHlpSvc2", "Internal error #3 - insufficient memory to read the requested value from the Registry"));
  EXPECT_EQ(buffer, "kept");
  EXPECT_EQ(vlHlpSvc2(HKEY_LOCAL_MACHINE, kKey, "Data2", buffer, 101), 1);
  EXPECT_EQ(buffer, std::string(100, 'p'));

  // A text that could never be read back is refused when written, and the old value stays.
  EXPECT_EQ(vlHlpSvc1(std::string(129, 'q'), HKEY_LOCAL_MACHINE, kKey, "Data2"), 0);
  EXPECT_TRUE(Logged("vlHlpSvc1", "Internal error #3 - the value is longer than 128 characters and cannot be saved "
                                  "to the Registry"));
  // 400 bytes are the earlier 100 'p' characters at four bytes each, so the refused 129-character
  // write changed nothing.
  EXPECT_EQ(Raw("Data2").data.size(), 400u);

  // Values no scrambled write made: too long for any buffer, another type, a broken word.
  buffer = "kept";
  // Each row is written straight to the registry, bypassing the scrambling. Its text is a message
  // prefix, matched through Count.
  const struct {
    uint32_t type;
    std::string data;
    const char* text;
  } foreign[] = {
      {platform::REG_BINARY, std::string(129 * 4, '\1'), "Internal error #3 - insufficient memory"},
      {platform::REG_SZ, platform::RegStringData("plain"), "Internal error #2 - the requested value in the Registry is not a scrambled value"},
      {platform::REG_BINARY, std::string(6, '\1'), "Internal error #2"},
  };
  for (const auto& f : foreign) {
    ASSERT_EQ(platform::RegPutValue(HKEY_LOCAL_MACHINE, kKey, "Data1", f.type, f.data), 0);
    // The two #2 rows share the prefix "Internal error #2", so each case compares against the
    // count taken just before it rather than against zero.
    size_t before = Count("vlHlpSvc2", f.text);
    EXPECT_EQ(vlHlpSvc2(HKEY_LOCAL_MACHINE, kKey, "Data1", buffer, 1000), 0) << f.text;
    EXPECT_EQ(Count("vlHlpSvc2", f.text), before + 1) << f.text;
    EXPECT_EQ(buffer, "kept");
  }
}

TEST_F(ScrambledValueTest, TheConnectedComputersRegistryIsUsed) {
  std::string other = path("server2");
  ASSERT_TRUE(platform::MakeDirectories(other));
  // The "computers" file maps the name SERVER2 to a directory of its own. After Connect, registry
  // calls go to that registry, which needs the key created again.
  testing::WriteFile(platform::JoinPath(root(), "computers"), "SERVER2=" + other + "\n");
  ASSERT_EQ(vlZTREG_Connect("SERVER2"), 0);
  ASSERT_EQ(vlZTREG_CreateKey(kKey), 1);
  EXPECT_EQ(vlHlpSvc1("remote", HKEY_LOCAL_MACHINE, kKey, "Data1"), 1);
  std::string back;
  EXPECT_EQ(vlHlpSvc2(HKEY_LOCAL_MACHINE, kKey, "Data1", back, 256), 1);
  EXPECT_EQ(back, "remote");
  // Connect("") goes back to the local registry. The local registry never received Data1, so the
  // read succeeds and leaves `back` as it was.
  ASSERT_EQ(vlZTREG_Connect(""), 0);
  back = "none";
  EXPECT_EQ(vlHlpSvc2(HKEY_LOCAL_MACHINE, kKey, "Data1", back, 256), 1);
  EXPECT_EQ(back, "none") << "the local registry has no such value";
}

TEST_F(ScrambledValueTest, OnlyTheOwnerCanReadTheRegistryFile) {
  ASSERT_EQ(vlHlpSvc1("secret", HKEY_LOCAL_MACHINE, kKey, "Data2"), 1);
  struct stat st;
  std::string file = platform::JoinPath(root(), "registry.db");
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Masking with 077 keeps only the group and other permission bits, and all of them must be
  // clear.
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;

  // The journal files beside the database are checked only if they exist.
  for (const char* journal : {"-wal", "-shm"}) {
    if (stat((file + journal).c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 077, 0u) << journal;
    }
  }
}

}  // namespace
}  // namespace vlzt
