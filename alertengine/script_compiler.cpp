// alertengine/script_compiler.cpp
#include "alertengine/script_compiler.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string_view>
#include <vector>

#include "alertengine/script_file.h"
#include "alerting/shell_quote.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"
#include "support/names.h"
#include "support/vlZTLog.h"

namespace vlzt {
namespace {

constexpr const char* kModule = "vlZTAlertEngine";
constexpr const char* kFunction = "SubstituteParams";
// The script is taken in pieces of at most this many characters.
constexpr size_t kPiece = 258;
// "<$$ERROR," ... up to the ">" holds at most this many characters.
constexpr size_t kLengthMarkerLimit = 49;

std::atomic<bool> g_missingReported{false};

// The length of "<$$ERROR, n>" (`marker` includes "<$$" and ">") in `length`; false when
// the marker is not of that form.
bool LengthMarker(std::string_view marker, int64_t& length) {
  constexpr std::string_view kStart = "<$$ERROR,";
  if (marker.size() - 1 > kLengthMarkerLimit || !platform::StartsWithIgnoreCase(marker, kStart)) return false;
  std::string_view rest = marker.substr(kStart.size(), marker.size() - kStart.size() - 1);
  size_t i = 0;
  while (i < rest.size() && rest[i] == ' ') ++i;
  bool negative = false;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
  if (i == rest.size()) return false;
  int64_t n = 0;
  for (; i < rest.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    n = std::min<int64_t>(n * 10 + (rest[i] - '0'), INT32_MAX);
  }
  length = negative ? -n : n;
  return true;
}

std::string OneLine(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

// Walks one piece: plain text goes to `text`, the value of each marker closed within the
// piece to `value` ("[not defined]" for a name that is no marker of this type). A "<$$"
// whose ">" is not in the piece stays text.
template <typename Text, typename Value>
void WalkPiece(int32_t errorType, std::string_view piece, const SubstitutionRecord& record, Text&& text,
               Value&& value) {
  size_t pos = 0;
  while (pos < piece.size()) {
    size_t open = piece.find("<$$", pos);
    size_t close = open == std::string_view::npos ? open : piece.find('>', open + 3);
    if (close == std::string_view::npos) {
      text(piece.substr(pos));
      return;
    }
    text(piece.substr(pos, open - pos));
    std::string_view marker = piece.substr(open, close - open + 1);
    int64_t length = 0;
    std::string v;
    if (LengthMarker(marker, length)) {
      const std::string& message = record.Message;
      v = length > 0 && static_cast<uint64_t>(length) < message.size() ? message.substr(0, static_cast<size_t>(length))
                                                                       : message;
    } else if (!PlaceMarkerValue(errorType, marker.substr(3, marker.size() - 4), record, v)) {
      v = "[not defined]";
    }
    value(v);
    pos = close + 1;
  }
}

// True when a script with `firstLine` runs through a shell: no "#!" line, or one that
// names a shell, directly ("#!/bin/bash -e") or through env ("#!/usr/bin/env sh").
bool RunsThroughShell(std::string_view firstLine) {
  if (firstLine.substr(0, 2) != "#!") return true;
  std::vector<std::string_view> words;
  size_t pos = 2;
  while (pos < firstLine.size()) {
    size_t start = firstLine.find_first_not_of(" \t\r", pos);
    if (start == std::string_view::npos) break;
    size_t end = firstLine.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = firstLine.size();
    words.push_back(firstLine.substr(start, end - start));
    pos = end;
  }
  if (words.empty()) return true;
  auto base = [](std::string_view w) {
    size_t slash = w.rfind('/');
    return slash == std::string_view::npos ? w : w.substr(slash + 1);
  };
  std::string_view program = base(words[0]);
  if (program == "env") {
    program = {};
    for (size_t i = 1; i < words.size(); ++i)
      if (words[i].front() != '-' && words[i].find('=') == std::string_view::npos) {
        program = base(words[i]);
        break;
      }
  }
  for (std::string_view shell : {"sh", "bash", "dash", "ksh", "mksh", "zsh", "ash", "busybox"})
    if (program == shell) return true;
  return false;
}

void LogCreateFailure(const std::string& path) {
  vlZTLog_Message(kLogError, 0, nullptr, kModule, kFunction, "sss", "Unable to create the Alert Engine script file ",
                  path, ". The file cannot be craeted/opened");
}

}  // namespace

int SubstituteParams(int32_t errorType, const std::string& scriptPath, const std::string& compiledPath,
                     const SubstitutionRecord& record, ScriptValues values) {
  CachedDateFormat();
  std::string path = scriptPath;
  if (!path.empty() && path.front() == '"') path.erase(0, 1);
  if (!path.empty() && path.back() == '"') path.pop_back();

  std::string script;
  if (platform::ReadWholeFile(path, script, kScriptFileLimit) != platform::kOk) {
    int level = g_missingReported.exchange(true) ? kLogDetail : kLogError;
    vlZTLog_Message(level, 0, nullptr, kModule, kFunction, "sss", "Unable to open the Alert Engine script file ", path,
                    ". Please check this file exists and is accessible to the Tavish Monitor");
    return 0;
  }

  platform::UniqueFd out = platform::CreateNewFile(compiledPath, 0600);
  if (!out) {
    LogCreateFailure(compiledPath);
    return 0;
  }
  if (values == ScriptValues::kByInterpreter)
    values = RunsThroughShell(std::string_view(script).substr(0, script.find('\n'))) ? ScriptValues::kShell
                                                                                     : ScriptValues::kText;
  bool written = true;
  try {
    // A batch file is one shell text: the quoter follows the shell's reading from piece to
    // piece, so each value is quoted for where its marker stands.
    ShellQuoter quoter;
    std::string compiled;
    compiled.reserve(script.size() + 1000);
    size_t pos = 0;
    while (pos < script.size()) {
      size_t lineEnd = script.find('\n', pos);
      size_t end = lineEnd == std::string::npos ? script.size() : lineEnd + 1;
      end = std::min(end, pos + kPiece);
      std::string_view piece(script.data() + pos, end - pos);
      if (values == ScriptValues::kShell)
        WalkPiece(
            errorType, piece, record, [&](std::string_view t) { quoter.AppendText(t); },
            [&](const std::string& v) { quoter.AppendValue(v); });
      else
        WalkPiece(
            errorType, piece, record, [&](std::string_view t) { compiled.append(t); },
            [&](const std::string& v) { compiled += OneLine(v); });
      pos = end;
    }
    if (values == ScriptValues::kShell) compiled = quoter.Text();
    written = platform::WriteFull(out.get(), compiled.data(), compiled.size());
  } catch (const std::bad_alloc&) {
    written = false;
  }
  out.reset();
  if (!written) {
    LogCreateFailure(compiledPath);
    std::error_code ec;
    std::filesystem::remove(compiledPath, ec);
    return 0;
  }
  return 1;
}

void ForgetMissingScriptReport() { g_missingReported = false; }

}  // namespace vlzt
