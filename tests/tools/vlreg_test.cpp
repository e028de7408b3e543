// vlreg: commands, .reg export and import, refusals.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using namespace platform;
using testing::ReadFile;
using testing::RunCommand;
using testing::WriteFile;

// Each test runs vlreg as a separate program against the fixture's root, or another root passed to
// Vlreg. Results are checked through its output and through this process's own registry calls.
class VlregTest : public testing::TestRoot {
 protected:
  // A non-empty rootDir becomes VLZT_ROOT for this one command only; stdin from /dev/null means
  // any question vlreg asks gets no answer.
  int Vlreg(const std::string& args, std::string* out = nullptr, const std::string& rootDir = "") {
    std::string env = rootDir.empty() ? "" : "VLZT_ROOT='" + rootDir + "' ";
    return RunCommand(env + testing::BinPath("vlreg") + " " + args + " </dev/null", out);
  }
  // `text` (valid UTF-8) as UTF-16 code units in the byte order asked for.
  static std::string Utf16(const std::string& text, bool bigEndian) {
    std::string out;
    // Writes one 16-bit code unit as two bytes; callers pass only values below 0x10000.
    auto unit = [&](uint32_t u) {
      char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    };
    for (size_t i = 0; i < text.size();) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      // The lead byte gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
      // else four; nothing checks continuation bytes, so the input must be valid UTF-8.
      size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      // 0x7F >> n keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
      // 0x07 for four.
      uint32_t cp = n == 1 ? c : c & (0x7F >> n);
      // Each continuation byte adds six bits; for E2 82 AC, 0x02 becomes 0x82 and then 0x20AC.
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      // Code points beyond 16 bits become a surrogate pair: for 0x1D11E, 0xD11E >> 10 is 0x34,
      // giving 0xD834, and 0xD11E & 0x3FF is 0x11E, giving 0xDD1E.
      if (cp >= 0x10000) {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        unit(cp);
      }
      i += n;
    }
    return out;
  }
  // A missing file counts as 0 bytes, so adding a -wal size still works when no -wal file exists.
  static int64_t SizeOf(const std::string& file) {
    struct stat st;
    return stat(file.c_str(), &st) == 0 ? st.st_size : 0;
  }
};

TEST_F(VlregTest, ExportImportRoundTripOfEveryValueType) {
  const std::string key = "Software\\Orvane\\RoundTrip";
  // Backslashes and double quotes must survive the escaping done by export.
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, key, "Text", REG_SZ, RegStringData("C:\\path \"quoted\"")), 0);
  // The empty name is the key's default value.
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, key, "", REG_SZ, RegStringData("default")), 0);
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, key, "Lines", REG_SZ, RegStringData("one\r\ntwo")), 0);
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, key, "Expand", REG_EXPAND_SZ, RegStringData("%HOME%\\logs")), 0);
  // The largest 32-bit value, so no digit of the dword form may be lost.
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, key, "Number", REG_DWORD, RegDwordData(4294967295u)), 0);
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, key, "Bytes", REG_BINARY, std::string(100, '\xAB')), 0);
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, key, "None", REG_BINARY, ""), 0);
  // The second string is not valid UTF-8, since 0xE9 opens a multi-byte sequence that never
  // follows.
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, key, "List", REG_MULTI_SZ, RegMultiData({"a b", "\xE9t\xE9"})), 0);
  // Subkeys of the exported key must be exported too; the /s query at the end finds them in the
  // other root.
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, key + "\\Child\\Grandchild", "N", REG_DWORD, RegDwordData(1)), 0);

  std::string first = path("first.reg"), second = path("second.reg"), out;
  ASSERT_EQ(Vlreg("export 'HKLM\\" + key + "' " + first, &out), 0) << out;
  std::string other = path("other-root");
  ASSERT_EQ(Vlreg("import " + first, &out, other), 0) << out;
  // The long root name must be accepted wherever HKLM is.
  ASSERT_EQ(Vlreg("export 'HKEY_LOCAL_MACHINE\\" + key + "' " + second, &out, other), 0) << out;
  EXPECT_EQ(ReadFile(first), ReadFile(second));
  // rfind at position 0 is a starts-with test on the header line.
  EXPECT_EQ(ReadFile(first).rfind("Windows Registry Editor Version 5.00\n", 0), 0u);

  // "lines" finds "Lines", so value names match without regard to case; the CR LF is printed as
  // stored.
  ASSERT_EQ(Vlreg("query 'HKLM\\" + key + "' /v lines", &out, other), 0);
  EXPECT_NE(out.find("Lines    REG_SZ    one\r\ntwo"), std::string::npos) << out;
  ASSERT_EQ(Vlreg("query 'HKLM\\" + key + "' /s", &out, other), 0);
  EXPECT_NE(out.find("HKEY_LOCAL_MACHINE\\" + key + "\\Child\\Grandchild\n    N    REG_DWORD    0x1"),
            std::string::npos) << out;
}

TEST_F(VlregTest, ImportUnderstandsOlderFormsAndDeletions) {
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Old\\Gone", "V", REG_DWORD, RegDwordData(1)), 0);
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Old", "Drop", REG_DWORD, RegDwordData(1)), 0);
  // In this REGEDIT4 file with CR LF line ends, [-KEY] deletes a key and "Drop"=- deletes a value.
  // Lines starting with ; are comments, a trailing backslash continues a hex list, and @ names the
  // default value.
  WriteFile(path("old.reg"),
            "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\Old\\Gone]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Old]\r\n\"Drop\"=-\r\n; a comment\r\n"
            "\"Exp\"=hex(2):41,42,00\r\n\"Bin\"=hex:01,02,\\\r\n  03\r\n@=\"dflt\"\r\n");
  std::string out;
  ASSERT_EQ(Vlreg("import " + path("old.reg"), &out), 0) << out;
  HKEY key;
  // 2 is what these calls return for a key or value that is absent.
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Old\\Gone", KEY_READ, &key), 2);
  RegValue v;
  EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Old", "Drop", &v), 2);
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Old", "Exp", &v), 0);
  EXPECT_EQ(v.type, static_cast<uint32_t>(REG_EXPAND_SZ));
  EXPECT_EQ(v.data, std::string("AB\0", 3)) << "REGEDIT4 keeps text bytes as they are";
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Old", "Bin", &v), 0);
  EXPECT_EQ(v.data, "\x01\x02\x03");
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Old", "", &v), 0);
  EXPECT_EQ(RegDataString(v.data), "dflt");

  // The same in UTF-16 with its byte order mark, as other editors save it.
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\Software\\Wide]\r\n\"W\"=\"wide\"\r\n";
  // FF FE followed by each ASCII byte and a zero byte is UTF-16LE with its mark; this header also
  // uses the short root name HKLM.
  std::string wide = "\xFF\xFE";
  for (char c : text) wide += std::string{c, '\0'};
  WriteFile(path("wide.reg"), wide);
  ASSERT_EQ(Vlreg("import " + path("wide.reg"), &out), 0) << out;
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Wide", "W", &v), 0);
  EXPECT_EQ(RegDataString(v.data), "wide");
}

// Each file must fail with the number of its bad line after the file name, and Software\Bad must
// not exist afterwards, even where earlier lines were valid.
TEST_F(VlregTest, MalformedFilesImportNothingAndNameTheLine) {
  struct Case {
    const char* body;
    const char* line;
  } cases[] = {
      {"Windows Registry Editor Version 5.00\n\n[HKLM\\Software\\Bad]\n\"A\"=dword:1\n\"B\"=dword:xyz\n", ":5:"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\Software\\Bad]\n\"A\"=\"unterminated\n", ":3:"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Bad]\n", ":2:"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\Software\\Bad]\n\"A\"=hex:1g\n", ":3:"},
      {"Windows Registry Editor Version 5.00\n\"A\"=\"no key\"\n", ":2:"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\Software\\\\Bad]\n", ":2:"},
      {"not a registry file\n", ":1:"},
  };
  for (const Case& c : cases) {
    std::string file = path("bad.reg"), out;
    WriteFile(file, c.body);
    EXPECT_EQ(Vlreg("import " + file, &out), 1) << c.body;
    EXPECT_NE(out.find(file + c.line), std::string::npos) << out;
    EXPECT_NE(out.find("nothing was imported"), std::string::npos) << out;
    HKEY key;
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Bad", KEY_READ, &key), 2) << c.body;
  }
}

TEST_F(VlregTest, CommandsAndTheirRefusals) {
  std::string out;
  EXPECT_EQ(Vlreg("--help", &out), 0);
  EXPECT_NE(out.find("Usage:"), std::string::npos);
  EXPECT_EQ(Vlreg("add 'HKLM\\Software\\Cmd' /v Level /t REG_DWORD /d 5 /f", &out), 0) << out;
  // Without /f the overwrite question reads no answer from /dev/null, so the command fails and
  // Level keeps 5.
  EXPECT_EQ(Vlreg("add 'HKLM\\Software\\Cmd' /v Level /t REG_DWORD /d 6", &out), 1)
      << "an existing value is not replaced without /f when nobody answers";
  RegValue v;
  ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Cmd", "Level", &v), 0);
  EXPECT_EQ(RegDataDword(v.data), 5u);

  struct Refused {
    const char* args;
    const char* says;
  } refused[] = {
      {"add 'HKCU\\Software\\X' /v A /d 1 /f", "Invalid key name"},
      {"add 'HKLM\\Software\\\\X' /v A /d 1 /f", "Invalid key name"},
      {"add '' /v A /d 1 /f", "Invalid key name"},
      {"add 'HKLM\\Software\\X' /v A /t REG_DWORD /d 4294967296 /f", "Invalid REG_DWORD"},
      {"add 'HKLM\\Software\\X' /v A /t REG_BINARY /d 0g /f", "Invalid REG_BINARY"},
      {"add 'HKLM\\Software\\X' /v A /t REG_QWORD /d 1 /f", "Invalid type"},
      {"add 'HKLM\\Software\\X' /v", "needs an argument"},
      {"query 'HKLM\\Software\\Nothing'", "unable to find"},
      {"delete 'HKLM\\Software\\Nothing' /f", "unable to find"},
      {"frobnicate", "Unknown command"},
  };
  // Each refusal exits with 1 and names its reason; 4294967296 is one more than the largest
  // REG_DWORD, and REG_QWORD is not a type add accepts.
  for (const Refused& r : refused) {
    EXPECT_EQ(Vlreg(r.args, &out), 1) << r.args;
    EXPECT_NE(out.find(r.says), std::string::npos) << r.args << " -> " << out;
  }

  // "level" deletes "Level", again ignoring case.
  EXPECT_EQ(Vlreg("delete 'HKLM\\Software\\Cmd' /v level /f", &out), 0) << out;
  EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Cmd", "Level", &v), 2);
  // Deleting a key without /f asks, gets no answer and leaves the key; with /f it is gone.
  EXPECT_EQ(Vlreg("delete 'HKLM\\Software\\Cmd'", &out), 1) << "no answer, no deletion";
  EXPECT_EQ(Vlreg("delete 'HKLM\\Software\\Cmd' /f", &out), 0) << out;
  HKEY key;
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Cmd", KEY_READ, &key), 2);
}

TEST_F(VlregTest, AKeyTenThousandLevelsDeepIsRefusedAndNothingIsImported) {
  std::string out;
  ASSERT_EQ(Vlreg("add 'HKLM\\Software\\Before' /v V /t REG_DWORD /d 1 /f", &out), 0) << out;
  // The main file plus the write-ahead log before the import, so the growth caused by a refused
  // import can be measured.
  int64_t before = SizeOf(JoinPath(root(), "registry.db")) + SizeOf(JoinPath(root(), "registry.db-wal"));
  std::string deep = "HKEY_LOCAL_MACHINE\\Software\\Deep";
  // 10000 segments of \k put this key far past the 512-level limit.
  for (int i = 0; i < 10000; ++i) deep += "\\k";
  std::string deep500 = "HKEY_LOCAL_MACHINE\\Software\\Fine";
  // Software, Fine and 498 segments of \k make 500 levels, below the limit.
  for (int i = 0; i < 498; ++i) deep500 += "\\k";
  WriteFile(path("deep.reg"), "Windows Registry Editor Version 5.00\n\n[" + deep500 + "]\n\"V\"=dword:1\n\n[" +
                                  deep + "]\n\"V\"=dword:1\n");
  EXPECT_EQ(Vlreg("import " + path("deep.reg"), &out), 1);
  EXPECT_NE(out.find(path("deep.reg") + ":6: malformed key path: the key path is deeper than 512 levels"),
            std::string::npos) << out.substr(0, 400);
  EXPECT_NE(out.find("nothing was imported"), std::string::npos);
  EXPECT_EQ(Vlreg("query 'HKLM\\Software\\Fine'", &out), 1) << "the valid key before it is not imported either";
  // The database and its log together may grow by less than 64 << 10 = 65536 bytes over the
  // refused import.
  EXPECT_LT(SizeOf(JoinPath(root(), "registry.db")) + SizeOf(JoinPath(root(), "registry.db-wal")) - before, 64 << 10);

  // A key 500 levels deep is imported, and takes little room.
  WriteFile(path("fine.reg"), "Windows Registry Editor Version 5.00\n\n[" + deep500 + "]\n\"V\"=dword:7\n");
  ASSERT_EQ(Vlreg("import " + path("fine.reg"), &out), 0) << out;
  ASSERT_EQ(Vlreg("query '" + deep500 + "' /v V", &out), 0) << out;
  EXPECT_NE(out.find("V    REG_DWORD    0x7"), std::string::npos) << out;
  // 1 << 20 is 1 MiB, a bound on what the 500-level key may cost.
  EXPECT_LT(SizeOf(JoinPath(root(), "registry.db")), 1 << 20);
  // add applies the same depth limit to a key named on the command line.
  EXPECT_EQ(Vlreg("add '" + deep + "' /f", &out), 1);
  EXPECT_NE(out.find("Invalid key name: the key path is deeper than 512 levels."), std::string::npos)
      << out.substr(0, 400);
}

TEST_F(VlregTest, Utf16FilesInEitherByteOrderImportAsUtf8AndExportBothWays) {
  // The phrase holds a two-byte UTF-8 sequence, the euro sign three bytes and the clef four, so
  // the clef needs a surrogate pair in the UTF-16 forms.
  const std::string phrase = "caf\xC3\xA9 down", euro = "\xE2\x82\xAC", clef = "\xF0\x9D\x84\x9E";
  const std::string body = "Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\Software\\Wide\\" + euro +
                           "]\r\n\"Phrase\"=\"" + phrase + "\"\r\n\"" + euro + "\"=\"" + clef + "\"\r\n"
                           // REG_EXPAND_SZ "€" in the file's own hex form: UTF-16LE with its zero.
                           "\"Hex\"=hex(2):ac,20,00,00\r\n";
  struct Case {
    const char* form;
    std::string bytes;
  } cases[] = {
      {"little-endian with mark", "\xFF\xFE" + Utf16(body, false)},
      {"little-endian without mark", Utf16(body, false)},
      {"big-endian with mark", "\xFE\xFF" + Utf16(body, true)},
      {"big-endian without mark", Utf16(body, true)},
      {"UTF-8", body},
  };
  const std::string key = "Software\\Wide\\" + euro;
  for (const Case& c : cases) {
    // Clearing the tree makes each case import into an empty Software\Wide; on the first pass it
    // does not exist yet, and the result is ignored.
    RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Wide");
    WriteFile(path("wide.reg"), c.bytes);
    std::string out;
    ASSERT_EQ(Vlreg("import " + path("wide.reg"), &out), 0) << c.form << ": " << out;
    RegValue v;
    ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, key, "Phrase", &v), 0) << c.form;
    EXPECT_EQ(RegDataString(v.data), phrase) << c.form;
    // The euro sign is also a key name and a value name, so names are converted as well as data.
    ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, key, euro, &v), 0) << c.form;
    EXPECT_EQ(RegDataString(v.data), clef) << c.form;
    ASSERT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, key, "Hex", &v), 0) << c.form;
    // Unlike the REGEDIT4 case earlier, hex(2) here is read as UTF-16LE and stored as UTF-8 with
    // its trailing zero.
    EXPECT_EQ(v.data, euro + std::string(1, '\0')) << c.form;
  }

  // Exported as UTF-8 by default, as UTF-16LE with its mark when asked; both import unchanged.
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, key, "Raw", REG_MULTI_SZ, RegMultiData({"\xE9t\xE9", euro})), 0);
  std::string out;
  ASSERT_EQ(Vlreg("export 'HKLM\\Software\\Wide' " + path("utf8.reg"), &out), 0) << out;
  // /utf16 asks for the UTF-16LE form with its mark.
  ASSERT_EQ(Vlreg("export 'HKLM\\Software\\Wide' " + path("utf16.reg") + " /utf16", &out), 0) << out;
  std::string utf8 = ReadFile(path("utf8.reg")), utf16 = ReadFile(path("utf16.reg"));
  EXPECT_NE(utf8.find("\"Phrase\"=\"" + phrase + "\""), std::string::npos) << utf8;
  EXPECT_NE(utf8.find("\"Hex\"=hex(2):ac,20,00,00"), std::string::npos) << utf8;
  std::string crlf;
  // The UTF-8 export ends lines with LF alone; this builds the CR LF text that the UTF-16 export
  // must hold.
  for (char ch : utf8) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(utf16, "\xFF\xFE" + Utf16(crlf, false)) << "the same text in UTF-16LE, lines ending in CR LF";
  for (const char* file : {"utf8.reg", "utf16.reg"}) {
    std::string other = path(std::string("root-") + file);
    ASSERT_EQ(Vlreg("import " + path(file), &out, other), 0) << file << ": " << out;
    // again.reg already exists on the second pass and no answer can come from /dev/null, so /y is
    // passed.
    ASSERT_EQ(Vlreg("export 'HKLM\\Software\\Wide' " + path("again.reg") + " /y", &out, other), 0) << out;
    // Both exports, imported into fresh roots, must export again to exactly the UTF-8 text.
    EXPECT_EQ(ReadFile(path("again.reg")), utf8) << file;
  }
}

TEST_F(VlregTest, NamesWithLineBreaksAreRefusedByAddAndImport) {
  struct Case {
    const char* what;
    std::string args;
    std::string says;
  } cases[] = {
      {"value name with LF", "add 'HKLM\\Software\\Lines' /v \"$(printf 'a\\nb')\" /d x /f",
       "Invalid value name: a name may not hold a line break (CR or LF)."},
      {"value name with CR", "add 'HKLM\\Software\\Lines' /v \"$(printf 'a\\rb')\" /d x /f",
       "Invalid value name"},
      {"key name with LF", "add 'HKLM\\Software\\Lines\\'\"$(printf 'a\\nb')\" /f",
       "Invalid key name: a key name holds a line break (CR or LF)."},
      {"key name with CR", "add 'HKLM\\Software\\Lines\\'\"$(printf 'a\\rb')\" /v V /d x /f",
       "Invalid key name: a key name holds a line break"},
  };
  std::string out;
  // The shell's $(printf ...) puts a real LF or CR into the name; in the key cases the
  // single-quoted prefix and the double-quoted substitution join into one argument.
  for (const Case& c : cases) {
    EXPECT_EQ(Vlreg(c.args, &out), 1) << c.what;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.what << " -> " << out;
  }
  // A lone CR inside a quoted value name or a key name, in a file whose lines end in CR LF, must
  // be refused rather than read as a line end.
  const char* files[] = {
      "Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\Software\\Lines]\r\n\"a\rb\"=dword:1\r\n",
      "Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\Software\\Lines\\a\rb]\r\n",
  };
  for (const char* body : files) {
    WriteFile(path("lines.reg"), body);
    EXPECT_EQ(Vlreg("import " + path("lines.reg"), &out), 1) << body;
    EXPECT_NE(out.find("line break (CR or LF); nothing was imported."), std::string::npos) << out;
  }
  HKEY key;
  // Neither add nor import may have created the key.
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Lines", KEY_READ, &key), 2);
}

TEST_F(VlregTest, AReaderWhoMayNotWriteStillQueries) {
  // Running vlreg under another user id needs setpriv and root; without them the test is skipped.
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  if (geteuid() != 0) GTEST_SKIP() << "only root can run a command as nobody";
  // User and group 65534 with no supplementary groups, so only the permission bits for others
  // apply.
  const std::string asNobody = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  std::string out;
  ASSERT_EQ(Vlreg("add 'HKLM\\Software\\Shared' /v Greeting /d hello /f", &out), 0) << out;
  // The last connection to close takes the -wal and -shm files with it.
  const std::string db = JoinPath(root(), "registry.db");
  sqlite3* last;
  ASSERT_EQ(sqlite3_open(db.c_str(), &last), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(last, "SELECT count(*) FROM vals", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(last);
  // Both files must be gone before the cases begin, so the first case starts with no -wal or -shm.
  ASSERT_NE(access((db + "-wal").c_str(), F_OK), 0);
  ASSERT_NE(access((db + "-shm").c_str(), F_OK), 0);
  // Read access given as the group vlzt would have it; the folders on the way are open.
  ASSERT_EQ(chmod(std::filesystem::path(root()).parent_path().c_str(), 0711), 0);
  // Sets 0644 on each of the database, -wal and -shm that exists, and returns false only when a
  // chmod fails; it runs again after each prepare, since a writer may have created the -wal and
  // -shm files anew.
  auto readable = [&] {
    for (const char* suffix : {"", "-wal", "-shm"})
      if (access((db + suffix).c_str(), F_OK) == 0 && chmod((db + suffix).c_str(), 0644) != 0) return false;
    return true;
  };
  // Three states of the write-ahead files; in each, a read as nobody must show expect and a write
  // as nobody must be refused.
  struct Case {
    const char* state;
    std::function<bool()> prepare;
    const char* expect;
  } cases[] = {
      {"no -wal or -shm", readable, "hello"},
      {"-wal and -shm left by a writer that ended",
       [&] { return Vlreg("add 'HKLM\\Software\\Shared' /v Greeting /d later /f") == 0 && readable(); }, "later"},
      // This process keeps its connection open.
      {"a writer holds it open", [&] {
         return RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Shared", "Greeting", REG_SZ, RegStringData("again")) == 0 &&
                readable();
       }, "again"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.prepare()) << c.state;
    EXPECT_EQ(RunCommand(asNobody + testing::BinPath("vlreg") + " query 'HKLM\\Software\\Shared' /v Greeting", &out), 0)
        << c.state << ": " << out;
    EXPECT_NE(out.find(std::string("Greeting    REG_SZ    ") + c.expect), std::string::npos) << c.state << ": " << out;
    // The write as nobody must fail with error 5, and the final check confirms that Other was
    // never stored.
    EXPECT_EQ(RunCommand(asNobody + testing::BinPath("vlreg") + " add 'HKLM\\Software\\Shared' /v Other /d x /f", &out), 1)
        << c.state;
    EXPECT_NE(out.find("error 5"), std::string::npos) << c.state << ": " << out;
  }
  RegValue v;
  EXPECT_EQ(RegGetValue(HKEY_LOCAL_MACHINE, "Software\\Shared", "Other", &v), 2);
}

TEST_F(VlregTest, ExportReplacesTheFileAndNeverWritesThroughALink) {
  ASSERT_EQ(RegPutValue(HKEY_LOCAL_MACHINE, "Software\\Out", "V", REG_DWORD, RegDwordData(1)), 0);
  const std::string victim = path("victim"), file = path("out.reg");
  WriteFile(victim, "precious");
  // Where an earlier version wrote its temporary copy.
  ASSERT_EQ(symlink(victim.c_str(), (file + ".tmp").c_str()), 0);
  std::string out;
  // The export must succeed even though a symbolic link sits at out.reg.tmp.
  ASSERT_EQ(Vlreg("export 'HKLM\\Software\\Out' " + file, &out), 0) << out;
  // The link's target keeps its content, so the export did not write through the link.
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_NE(ReadFile(file).find("\"V\"=dword:00000001"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only the permission bits are compared; the exported file must be readable and writable by its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "an export may hold credentials";
}

}  // namespace
}  // namespace vlzt
