// utility/script_templates.cpp
#include "utility/script_templates.h"

#include <QFile>

namespace vlzt {

std::string ScriptTemplate(int kind) {
  const char* name = kind == kEntrySysLog ? ":/templates/syslog.txt"
                     : kind == kEntrySMTP ? ":/templates/smtp.txt"
                     : kind == kEntryHTTP ? ":/templates/http.txt"
                                          : nullptr;
  if (!name) return {};
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The sources keep plain line ends; the files the editor writes end each line in CR LF.
  std::string text;
  for (char c : file.readAll().toStdString()) {
    if (c == '\r') continue;
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

}  // namespace vlzt
