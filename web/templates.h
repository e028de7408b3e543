// web/templates.h
// The page templates and the string table compiled into the service, and the walk through a
// template from one place-holder ("##NAME##") to the next.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vlzt {

// Template numbers.
inline constexpr int kTemplateRemoteExec = 108;          // virtual command session
inline constexpr int kTemplateConfigCheck = 109;         // configuration check
inline constexpr int kTemplateErrorsHead = 112;          // recent errors page head
inline constexpr int kTemplateStatus = 126;              // current status
inline constexpr int kTemplateHome = 127;                // home
inline constexpr int kTemplateLogon = 128;               // logon
inline constexpr int kTemplateRemoteExecDisabled = 134;  // virtual command session not available
inline constexpr int kTemplateGenericHeader = 135;       // generic page header
inline constexpr int kTemplateErrorPage = 900;           // the web server's error page body
inline constexpr int kTemplateFooter = 901;              // the built-in page footer

// One compiled-in text (the generated source defines the tables).
struct EmbeddedText {
  int number;
  size_t size;
  const char* text;
};
extern const EmbeddedText kEmbeddedTemplates[];
extern const size_t kEmbeddedTemplatesCount;
extern const EmbeddedText kEmbeddedStrings[];
extern const size_t kEmbeddedStringsCount;

// Template `number` ("" when there is none).
std::string_view TemplateText(int number);

// String-table fragment `number` ("" when there is none).
std::string_view StringFragment(int number);

// A position in a template: an offset, or none (the beginning for the next write, the end
// as a result).
inline constexpr size_t kNoTemplatePosition = std::string::npos;

// Appends to `page` (unless it is null) the text of template `templateNumber` from
// `position` (none: its beginning) up to the next place-holder, puts the place-holder's name
// into `token` and returns the position after it. At the end of the template the rest is
// written, `token` is emptied and none is returned.
size_t WriteTemplateSection(std::string* page, size_t position, int templateNumber, std::string& token);

// The position after the next "##HTML-HEADER-END##" of template `templateNumber` from
// `position`, without writing; none when there is no such place-holder.
size_t SkipTemplateHeader(int templateNumber, size_t position);

// Walks one template in a page: each Next writes the text up to the next place-holder and
// names it; Rest writes what is left.
class TemplateWriter {
 public:
  TemplateWriter(std::string& page, int templateNumber) : page_(page), number_(templateNumber) {}
  // Writes up to the next place-holder; its name ("" at the end).
  const std::string& Next();
  // Writes up to the next place-holder without naming it (the caller knows the order).
  void To() { Next(); }
  // Moves past the template's built-in header without writing it.
  void SkipHeader();
  // Writes the rest of the template.
  void Rest();
  bool AtEnd() const { return done_; }

 private:
  std::string& page_;
  int number_;
  size_t position_ = kNoTemplatePosition;
  bool done_ = false;
  std::string token_;
};

}  // namespace vlzt
