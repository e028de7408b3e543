// alerting/shell_quote.h
// Outside values (log lines, event texts, titles) placed into the administrator's shell text
// as data: each value is quoted for the place it lands in, as /bin/sh reads that place.
#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace vlzt {

// Builds one text for /bin/sh, a command line or a whole script file, from the
// administrator's own shell syntax and the values placed into it. It follows the shell's
// reading of the text so far (outside quotes, inside "..." or '...', right after a
// backslash, inside $(...), backquotes, ${...}, $((...)), a comment or a here-document),
// across lines and values, and quotes each value so that the shell reads back exactly the
// value and never syntax of it:
//   - outside quotes, in $(...) and in ${...}, the value becomes one '...' word;
//   - inside "..." the characters $ ` " \ (and } inside ${...}) are escaped;
//   - inside '...' each ' closes the quote, is escaped and reopens it;
//   - right after a backslash, a line continuation goes first, so the backslash takes no
//     character of the value;
//   - inside backquotes the quoting of the inner text is escaped once more;
//   - a $ written directly before a value is taken as a literal $ in front of it.
// Line feeds in a value stay inside its quotes, so they never end a command. Where no
// quoting can hold them (a comment, a here-document) they become spaces, and a here-document
// line that a value would turn into the closing word gets a space at its end. In $((...))
// only a whole number is taken; any other value counts as 0. A NUL becomes a space.
//
// Text handed to another interpreter (sh -c '...', eval) is read a second time there; such
// scripts take the values from the environment (VLZT_MESSAGE ...) instead.
class ShellQuoter {
 public:
  ShellQuoter();
  ~ShellQuoter();
  ShellQuoter(const ShellQuoter&) = delete;
  ShellQuoter& operator=(const ShellQuoter&) = delete;

  // Appends shell syntax as the administrator wrote it.
  void AppendText(std::string_view text);
  // Appends `value` as data, quoted for the place the text so far has reached.
  void AppendValue(std::string_view value);
  // The text built so far.
  std::string Text() const;

 private:
  struct Lexer;
  void Put(char c);
  std::unique_ptr<Lexer> lexer_;
  std::string out_;
  bool heldDollar_ = false;  // a $ waiting to see whether a value follows it
};

}  // namespace vlzt
