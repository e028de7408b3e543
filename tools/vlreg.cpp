// tools/vlreg.cpp
// vlreg: the administrator's command-line tool over the registry of this machine root.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "support/vlZTREG.h"
#include "tools/regfile.h"

using namespace vlzt;
using namespace vlzt::platform;
using vlzt::tools::FullKeyName;

namespace {

// Dispatches query, add, delete, export and import from main. Each command's arguments go through
// ParseOptions into an Options of positional arguments and normalized switches. KEY arguments pass
// through KeyPath, which yields a path below HKEY_LOCAL_MACHINE without a trailing backslash, or
// an empty path for the root itself. Query, add and delete call the registry functions directly
// and ask through Confirm before overwriting or deleting, unless /f is given; export and import
// pass the text format to the regfile tools. Failures print an ERROR line and exit with 1, add,
// delete, export and import report success through Done, and kMaxRegFileSize caps the size of an
// import file at 256 MiB.
constexpr size_t kMaxRegFileSize = 256u << 20;

constexpr const char* kUsage = R"(Usage:
  vlreg query  KEY [/v NAME | /ve] [/s]
  vlreg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
  vlreg delete KEY [/v NAME | /ve | /va] [/f]
  vlreg export KEY FILE [/y] [/utf16]
  vlreg import FILE

KEY      a key below HKEY_LOCAL_MACHINE, written HKLM\PATH, HKEY_LOCAL_MACHINE\PATH or PATH
/v NAME  the value NAME; /ve the default (unnamed) value; /va every value of the key
/s       query: include every subkey; add: the separator of REG_MULTI_SZ texts (default \0)
/t TYPE  REG_SZ (default), REG_EXPAND_SZ, REG_DWORD, REG_BINARY or REG_MULTI_SZ
/d DATA  REG_DWORD: decimal or 0x hexadecimal; REG_BINARY: hexadecimal digits
/f, /y   do not ask before replacing or deleting
/utf16   export: write UTF-16 (little-endian, with its byte order mark) instead of UTF-8

Names of keys and values may not hold line breaks (CR or LF); a key path is at most 512
names deep and 32767 characters long. Registry files are read in UTF-8 or UTF-16.

The registry is that of the machine root $VLZT_ROOT (default /var/lib/vlzt).
Exit status: 0 on success, 1 on failure.
)";

// Prints an ERROR line on stderr and returns 1 for use as the exit status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

int Done() {
  std::printf("The operation completed successfully.\n");
  return 0;
}

// Uppercases byte by byte, going through unsigned char so that bytes above 127 reach toupper as
// valid values. It normalizes commands, switches and type names.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Options of one command line: switches ("/F") and switches with their argument ("/V").
struct Options {
  // positional keeps the arguments that are not switches, in order. switches keeps each switch,
  // uppercased with a leading '/', together with its argument or an empty string.
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> switches;
  // ParseOptions sets this when a switch lacks its argument, and parsing stops there.
  std::string error;

  // Lookups are exact and case-sensitive, so names must be given in the normalized form, such as
  // "/V".
  bool Has(const std::string& name) const {
    for (const auto& s : switches)
      if (s.first == name) return true;
    return false;
  }
  // Returns the first occurrence, so a repeated switch keeps its first value. A missing switch
  // gives an empty string, which callers treat as not given.
  std::string Get(const std::string& name) const {
    for (const auto& s : switches)
      if (s.first == name) return s.second;
    return "";
  }
};

// withArg names the switches that take the next argument for this command: under add, /S takes the
// separator, but under query it is a flag. Unknown switches such as /X become positional, so they
// end in an argument-count error.
Options ParseOptions(int argc, char** argv, int first, const std::vector<std::string>& withArg) {
  Options o;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    std::string name;
    // '-v' and '/V' both become "/V". An argument that is not a switch leaves name empty, and an
    // empty name cannot match kKnown.
    if (a.size() >= 2 && (a[0] == '/' || a[0] == '-')) name.append("/").append(Upper(a.substr(1)));
    static const char* const kKnown[] = {"/V", "/VE", "/VA", "/T", "/D", "/S", "/F", "/Y", "/UTF16"};
    bool known = false;
    for (const char* k : kKnown) known |= name == k;
    if (known) {
      bool takes = false;
      for (const auto& w : withArg) takes |= w == name;
      if (takes) {
        if (i + 1 >= argc) {
          o.error = "Option " + a + " needs an argument.";
          return o;
        }
        // The argument is taken as is, even if it looks like a switch, so "/d -5" passes -5 as the
        // data.
        o.switches.push_back({name, argv[++i]});
      } else {
        o.switches.push_back({name, ""});
      }
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

// Only an answer that starts with y or Y counts as yes. End of input prints a line break and
// counts as no, so piped use without /f is refused.
bool Confirm(const std::string& question) {
  std::printf("%s (Yes/No)? ", question.c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::printf("\n");
    return false;
  }
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// The path below HKEY_LOCAL_MACHINE of the KEY argument `text`; `forWriting` also refuses
// names that may not be given to a new key.
bool KeyPath(const std::string& text, std::string* path, std::string* error, bool forWriting = false) {
  // The root alone gives an empty path, which skips KeyPathProblem; Add and Delete refuse an empty
  // path themselves.
  if (!vlZTREG_LocalPath(text, *path)) {
    *error = "Invalid key name: only HKEY_LOCAL_MACHINE (HKLM) is available.";
    return false;
  }
  std::string problem = path->empty() ? "" : KeyPathProblem(*path, forWriting);
  if (!problem.empty()) {
    *error = "Invalid key name: " + problem + ".";
    return false;
  }
  // A trailing backslash is dropped so that full names and subkey joins built from the path do not
  // double it.
  if (!path->empty() && path->back() == '\\') path->pop_back();
  return true;
}

// Any type not listed prints as REG_UNKNOWN, and ShowData then shows its data in hexadecimal.
const char* TypeName(uint32_t type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_NONE: return "REG_NONE";
    default: return "REG_UNKNOWN";
  }
}

// REG_DWORD shows as lowercase hexadecimal with 0x. REG_MULTI_SZ joins its texts with a literal
// \0, the form add accepts by default. Binary and all other types show each byte as two uppercase
// hex digits, so bytes 1 and 171 give 01AB.
std::string ShowData(const RegValue& v) {
  char buf[16];
  switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return RegDataString(v.data);
    case REG_DWORD:
      std::snprintf(buf, sizeof buf, "0x%x", RegDataDword(v.data));
      return buf;
    case REG_MULTI_SZ: {
      std::string out;
      for (const auto& t : RegDataMulti(v.data)) out += (out.empty() ? "" : "\\0") + t;
      return out;
    }
    default: {
      std::string out;
      for (unsigned char c : v.data) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
      }
      return out;
    }
  }
}

void PrintValue(const RegValue& v) {
  // The unnamed value prints as (Default), and the fields are separated by four spaces.
  std::printf("    %s    %s    %s\n", v.name.empty() ? "(Default)" : v.name.c_str(),
              TypeName(v.type), ShowData(v).c_str());
}

// Reads all values and subkey names before printing anything, so a read failure prints nothing for
// this key. Without recursion, subkeys are listed by full name. With recursion, each subkey is
// opened and printed depth first, and the first failing child ends the whole query.
int QueryKey(HKEY key, const std::string& path, bool recursive) {
  std::vector<RegValue> values;
  std::vector<std::string> subkeys;
  long rc = RegEnumValues(key, &values);
  if (rc == 0) rc = RegEnumKeys(key, &subkeys);
  if (rc != 0) return Fail("Cannot read " + FullKeyName(path) + " (error " + std::to_string(rc) + ").");
  std::printf("\n%s\n", FullKeyName(path).c_str());
  for (const RegValue& v : values) PrintValue(v);
  for (const std::string& name : subkeys) {
    // Subkey paths are built from the parent's path; at the root the name stands alone.
    std::string sub = path.empty() ? name : path + "\\" + name;
    if (!recursive) {
      std::printf("\n%s", FullKeyName(sub).c_str());
      continue;
    }
    ScopedKey child;
    if (RegOpenKey(key, name, KEY_READ, child.out()) != 0) continue;  // deleted meanwhile
    if (int r = QueryKey(child.get(), sub, true); r != 0) return r;
  }
  if (!recursive && !subkeys.empty()) std::printf("\n");
  return 0;
}

// /v or /ve prints one value, and /ve wins when both are given. Otherwise the key is printed, or
// with /s its whole subtree.
int Query(const Options& o) {
  std::string path, error;
  if (o.positional.size() != 1) return Fail("query needs exactly one KEY. Type \"vlreg --help\" for usage.");
  if (!KeyPath(o.positional[0], &path, &error)) return Fail(error);
  ScopedKey key;
  long rc = RegOpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, key.out());
  if (rc == 2) return Fail("The system was unable to find the specified registry key or value.");
  if (rc != 0) return Fail("Cannot open " + FullKeyName(path) + " (error " + std::to_string(rc) + ").");
  int result = 0;
  if (o.Has("/V") || o.Has("/VE")) {
    RegValue v;
    rc = RegQueryValue(key.get(), o.Has("/VE") ? "" : o.Get("/V"), &v);
    if (rc == 0) {
      std::printf("\n%s\n", FullKeyName(path).c_str());
      PrintValue(v);
      std::printf("\n");
    } else {
      result = Fail(rc == 2 ? "The system was unable to find the specified registry key or value."
                            : "Cannot read the value (error " + std::to_string(rc) + ").");
    }
  } else {
    result = QueryKey(key.get(), path, o.Has("/S"));
    // The closing blank line is printed only on success.
    if (result == 0) std::printf("\n");
  }
  return result;
}

bool BuildData(const std::string& typeName, const std::string& text, const std::string& sep,
               uint32_t* type, std::string* data, std::string* error) {
  // Turns the /t and /d texts into a type code and the bytes that RegPutValue stores. An absent /t
  // means REG_SZ, and an absent /d means an empty text.
  std::string t = Upper(typeName.empty() ? "REG_SZ" : typeName);
  if (t == "REG_SZ" || t == "REG_EXPAND_SZ") {
    *type = t == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
    *data = RegStringData(text);
    return true;
  }
  if (t == "REG_DWORD") {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 lets strtoull read decimal or 0x hexadecimal, and it also reads a leading 0 as octal,
    // so 010 gives 8.
    unsigned long long n = std::strtoull(s, &end, 0);
    // strtoull negates a text with a minus sign, so "-0" would otherwise pass as 0; hence the
    // explicit '-' test. An empty text, trailing characters, or a value above 4294967295 also
    // fails.
    if (text.empty() || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull || text[0] == '-') {
      *error = "Invalid REG_DWORD data \"" + text + "\": give a number from 0 to 4294967295 (decimal or 0x hexadecimal).";
      return false;
    }
    *type = REG_DWORD;
    *data = RegDwordData(static_cast<uint32_t>(n));
    return true;
  }
  if (t == "REG_BINARY") {
    // An empty /d passes this check and gives empty binary data.
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      *error = "Invalid REG_BINARY data \"" + text + "\": give an even number of hexadecimal digits.";
      return false;
    }
    data->clear();
    for (size_t i = 0; i < text.size(); i += 2)
      *data += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    *type = REG_BINARY;
    return true;
  }
  if (t == "REG_MULTI_SZ") {
    std::vector<std::string> parts;
    // The default separator is the two characters backslash and zero, not a NUL byte.
    std::string s = sep.empty() ? "\\0" : sep;
    size_t start = 0;
    // An empty text gives no parts. Otherwise the text is split at every separator: "a\0b" gives a
    // and b, and "a\0" gives a and an empty part, which is refused below.
    while (!text.empty()) {
      size_t at = text.find(s, start);
      parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + s.size();
    }
    for (const auto& p : parts)
      if (p.empty()) {
        *error = "Invalid REG_MULTI_SZ data: the texts may not be empty.";
        return false;
      }
    *type = REG_MULTI_SZ;
    *data = RegMultiData(parts);
    return true;
  }
  *error = "Invalid type \"" + typeName + "\": use REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY or REG_MULTI_SZ.";
  return false;
}

// Without /v or /ve, only the key path is created. With either, the data is built, the user
// confirms if the value already exists, and the value is then written.
int Add(const Options& o) {
  std::string path, error;
  if (o.positional.size() != 1) return Fail("add needs exactly one KEY. Type \"vlreg --help\" for usage.");
  if (!KeyPath(o.positional[0], &path, &error, true)) return Fail(error);
  if (path.empty()) return Fail("Invalid key name: give a key below HKEY_LOCAL_MACHINE.");
  bool value = o.Has("/V") || o.Has("/VE");
  if (!value && (o.Has("/T") || o.Has("/D")))
    return Fail("/t and /d need /v NAME or /ve.");
  if (!value) {
    ScopedKey key;
    long rc = RegCreateKey(HKEY_LOCAL_MACHINE, path, KEY_READ, key.out());
    if (rc != 0) return Fail("Cannot create " + FullKeyName(path) + " (error " + std::to_string(rc) + ").");
    return Done();
  }
  std::string name = o.Has("/VE") ? "" : o.Get("/V");
  // The /ve name is empty and is checked like any other name.
  if (!IsWritableRegistryName(name))
    return Fail("Invalid value name: a name may not hold a line break (CR or LF).");
  uint32_t type;
  std::string data;
  if (!BuildData(o.Get("/T"), o.Get("/D"), o.Get("/S"), &type, &data, &error)) return Fail(error);
  // The existence check runs only without /f, and only whether it finds the value matters.
  if (!o.Has("/F") && RegGetValue(HKEY_LOCAL_MACHINE, path, name, nullptr) == 0 &&
      !Confirm("Value " + (name.empty() ? std::string("(Default)") : name) + " exists, overwrite"))
    return Fail("The operation was cancelled by the user.");
  long rc = RegPutValue(HKEY_LOCAL_MACHINE, path, name, type, data);
  if (rc != 0) return Fail("Cannot write the value (error " + std::to_string(rc) + ").");
  return Done();
}

// Opens the key first, so a missing key fails before any question is asked. There are three modes:
// one value, every value, or the whole key tree.
int Delete(const Options& o) {
  std::string path, error;
  if (o.positional.size() != 1) return Fail("delete needs exactly one KEY. Type \"vlreg --help\" for usage.");
  if (!KeyPath(o.positional[0], &path, &error)) return Fail(error);
  if (path.empty()) return Fail("HKEY_LOCAL_MACHINE itself cannot be deleted.");
  ScopedKey opened;
  long rc = RegOpenKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, opened.out());
  if (rc == 2) return Fail("The system was unable to find the specified registry key or value.");
  if (rc != 0) return Fail("Cannot open " + FullKeyName(path) + " (error " + std::to_string(rc) + ").");
  HKEY key = opened.get();
  if (o.Has("/V") || o.Has("/VE")) {
    std::string name = o.Has("/VE") ? "" : o.Get("/V");
    // A missing value fails before the confirmation is asked.
    if (RegQueryValue(key, name, nullptr) != 0)
      return Fail("The system was unable to find the specified registry key or value.");
    if (!o.Has("/F") && !Confirm("Delete the registry value " + (name.empty() ? std::string("(Default)") : name)))
      return Fail("The operation was cancelled by the user.");
    rc = RegDeleteValue(key, name);
  } else if (o.Has("/VA")) {
    if (!o.Has("/F") && !Confirm("Delete all values under the registry key " + FullKeyName(path)))
      return Fail("The operation was cancelled by the user.");
    // The values are enumerated once and then deleted in turn inside RegTransaction. The first
    // failure stops the loop, and its code is returned.
    rc = RegTransaction(HKEY_LOCAL_MACHINE, [&]() -> long {
      std::vector<RegValue> values;
      long r = RegEnumValues(key, &values);
      for (size_t i = 0; r == 0 && i < values.size(); ++i) r = RegDeleteValue(key, values[i].name);
      return r;
    });
  } else {
    if (!o.Has("/F") && !Confirm("Permanently delete the registry key " + FullKeyName(path)))
      return Fail("The operation was cancelled by the user.");
    // The tree is deleted by its path from the root, while opened still holds a handle to the key
    // until the function returns.
    rc = RegDeleteTree(HKEY_LOCAL_MACHINE, path);
  }
  if (rc != 0) return Fail("The deletion failed (error " + std::to_string(rc) + ").");
  return Done();
}

int Export(const Options& o) {
  std::string path, error, text;
  if (o.positional.size() != 2) return Fail("export needs KEY and FILE. Type \"vlreg --help\" for usage.");
  if (!KeyPath(o.positional[0], &path, &error)) return Fail(error);
  const std::string& file = o.positional[1];
  // The registry text is built before the file is checked, so a failed export never asks the user
  // or touches the file.
  if (!tools::ExportRegFile(HKEY_LOCAL_MACHINE, path, &text, &error)) return Fail(error);
  // exists decides both the overwrite question and the mode argument passed to
  // WriteFileAtomically.
  bool exists = access(file.c_str(), F_OK) == 0;
  if (!o.Has("/Y") && exists && !Confirm("File " + file + " already exists. Overwrite it"))
    return Fail("The operation was cancelled by the user.");
  // The conversion runs on the finished text. Without /utf16, the text is written exactly as
  // ExportRegFile produced it.
  if (o.Has("/UTF16")) text = tools::EncodeUtf16RegFile(text);
  // An export may hold credentials: a new file is for its owner only.
  uint32_t rc = WriteFileAtomically(file, text, Durability::kProcessCrash, exists ? -1 : 0600);
  if (rc != 0) return Fail("Cannot write " + file + ": " + std::strerror(errno));
  return Done();
}

int Import(const Options& o) {
  if (o.positional.size() != 1) return Fail("import needs exactly one FILE. Type \"vlreg --help\" for usage.");
  const std::string& file = o.positional[0];
  std::string raw;
  // Reads at most kMaxRegFileSize bytes. The whole file is parsed into operations, and they are
  // applied only if parsing succeeds.
  uint32_t rc = ReadWholeFile(file, raw, kMaxRegFileSize);
  if (rc == kErrorInsufficientBuffer) return Fail("Cannot import " + file + ": it is larger than 256 MB.");
  if (rc != 0) {
    // Trailing CR and LF are removed from the system text. An empty text falls back to "error N".
    std::string why = SystemErrorText(rc);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return Fail("Cannot open " + file + ": " + (why.empty() ? "error " + std::to_string(rc) : why));
  }
  std::vector<tools::RegFileOp> ops;
  std::string error;
  // Parsing runs over the whole file before ApplyRegFile, so a parse error leaves the registry
  // untouched.
  if (!tools::ParseRegFile(raw, &ops, &error)) return Fail(file + ":" + error + "; nothing was imported.");
  if (!tools::ApplyRegFile(HKEY_LOCAL_MACHINE, ops, &error)) return Fail(file + ":" + error + "; nothing was imported.");
  return Done();
}

}  // namespace

int main(int argc, char** argv) {
  vlzt::platform::IgnoreBrokenPipe();
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  std::string command = argv[1];
  // Help is recognized anywhere on the command line, compared exactly, and wins over the command.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "/?" || a == "-?") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // The command itself is matched ignoring case.
  std::string c = Upper(command);
  if (c == "QUERY") {
    Options o = ParseOptions(argc, argv, 2, {"/V"});
    return o.error.empty() ? Query(o) : Fail(o.error);
  }
  if (c == "ADD") {
    Options o = ParseOptions(argc, argv, 2, {"/V", "/T", "/D", "/S"});
    return o.error.empty() ? Add(o) : Fail(o.error);
  }
  if (c == "DELETE") {
    Options o = ParseOptions(argc, argv, 2, {"/V"});
    return o.error.empty() ? Delete(o) : Fail(o.error);
  }
  if (c == "EXPORT") {
    Options o = ParseOptions(argc, argv, 2, {});
    return o.error.empty() ? Export(o) : Fail(o.error);
  }
  if (c == "IMPORT") {
    Options o = ParseOptions(argc, argv, 2, {});
    return o.error.empty() ? Import(o) : Fail(o.error);
  }
  return Fail("Unknown command \"" + command + "\". Type \"vlreg --help\" for usage.");
}
