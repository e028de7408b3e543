// alerting/shell_quote.cpp
#include "alerting/shell_quote.h"

#include <vector>

namespace vlzt {
namespace {

// Where the shell is in its reading of the text.
enum class Kind {
  kWord,           // outside quotes: the script itself, $(...), and ( ... ) inside them
  kWordBrace,      // ${...} outside double quotes
  kDouble,         // "..."
  kDoubleBrace,    // ${...} inside "..." or a here-document
  kSingle,         // '...'
  kArith,          // $((...))
  kComment,        // # to the end of the line
  kHereDoc,        // here-document whose word was not quoted: $, ` and \ work
  kHereDocQuoted,  // here-document whose word was quoted: nothing works
};

struct Frame {
  explicit Frame(Kind k) : kind(k) {}
  Kind kind;
  bool substitution = false;  // a kWord opened by "$(", which its ")" ends
  bool justOpened = false;    // that kWord before its first character: "$((" is arithmetic
  int parens = 0;             // "(" open inside this frame
  bool closing = false;       // kArith: the first ")" of "))" seen
  // Words of a kWord frame, for comments ("#" starting a word) and case ... esac, whose
  // pattern ")" does not end a $(...).
  bool wordStart = true;
  bool commandStart = true;
  bool wordAtCommandStart = false;
  bool plainWord = true;
  std::string word;
  int caseDepth = 0;
  int lessRun = 0;  // "<" in a row just before
  // ${...}: the parameter and its operator come first, read character by character (quotes
  // mean nothing there); only the word after the operator is shell text.
  enum class Head { kStart, kLength, kName, kDigits, kSpecial, kColon, kWord } head = Head::kWord;
  bool lengthForm = false;  // ${#name}
  // Here-document bodies.
  std::string delimiter;
  bool stripTabs = false;
  std::string line;
  bool valueOnLine = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpecialParameter(char c) {
  return c == '@' || c == '*' || c == '#' || c == '?' || c == '-' || c == '$' || c == '!';
}

bool EndsWordOfDelimiter(char c) {
  return IsBlank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' ||
         c == ')';
}

// Words after which the shell expects a command.
bool LeadsCommand(const std::string& word) {
  static const char* const kWords[] = {"then", "do", "else", "elif", "if", "while", "until", "!", "{", "time"};
  for (const char* w : kWords)
    if (word == w) return true;
  return false;
}

std::string Clean(std::string_view value) {
  std::string v(value);
  for (char& c : v)
    if (c == '\0') c = ' ';
  return v;
}

// Where nothing can keep a line feed from ending the line.
std::string OneLine(std::string v) {
  for (char& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  return v;
}

std::string SingleQuoted(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string InsideSingle(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out;
}

std::string Escaped(const std::string& v, std::string_view special) {
  std::string out;
  for (char c : v) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// $((...)) evaluates what it holds: only a whole number goes in.
std::string Number(const std::string& v) {
  size_t i = v.empty() || (v[0] != '-' && v[0] != '+') ? 0 : 1;
  if (i == v.size() || v.size() - i > 18) return "0";
  for (size_t k = i; k < v.size(); ++k)
    if (v[k] < '0' || v[k] > '9') return "0";
  return v;
}

}  // namespace

// Follows /bin/sh through the text, one character at a time. Backquoted text is read twice
// by the shell (first with the backquote's own backslash escapes taken off), so it gets a
// lexer of its own, fed with what remains after those escapes.
struct ShellQuoter::Lexer {
  std::vector<Frame> frames{Frame(Kind::kWord)};
  bool pendingBackslash = false;  // a backslash that may yet begin a line continuation
  bool escaped = false;           // a backslash waits for the character it quotes
  bool dollar = false;   // a "$" waits to see whether "(" or "{" follows

  // The word after "<<", and the here-documents whose bodies start at the next line.
  struct HereWord {
    bool started = false;
    bool quoted = false;
    bool inSingle = false;
    bool inDouble = false;
    bool escape = false;
    bool stripTabs = false;
    std::string text;
  };
  bool readingHereWord = false;
  HereWord hereWord;
  struct Pending {
    std::string delimiter;
    bool quoted;
    bool stripTabs;
  };
  std::vector<Pending> pending;

  std::unique_ptr<Lexer> inner;  // the backquoted text being read
  bool innerEscape = false;      // a backslash inside it waits
  bool innerInDouble = false;    // the backquotes are inside "...": \" is taken off too

  bool LayerEscapes(char c) const {
    return c == '\\' || c == '$' || c == '`' || (innerInDouble && c == '"');
  }

  void Feed(char c) {
    if (inner) {
      FeedBackquoted(c);
      return;
    }
    // A backslash and a line feed are taken out before anything else is read: "$\<LF>(" is
    // "$(" and "\<LF>#" starts a comment.
    if (pendingBackslash) {
      pendingBackslash = false;
      if (c == '\n') return;
      Step('\\');
    } else if (c == '\\' && ContinuationPossible()) {
      pendingBackslash = true;
      return;
    }
    Step(c);
  }

  bool ContinuationPossible() const {
    if (escaped || readingHereWord) return false;
    Kind k = frames.back().kind;
    return k != Kind::kSingle && k != Kind::kComment && k != Kind::kHereDocQuoted;
  }

  void Step(char c) {
    TrackHereDocLine(c);
    if (readingHereWord && FeedHereWord(c)) return;
    switch (frames.back().kind) {
      case Kind::kWord:
      case Kind::kWordBrace:
        FeedWord(c);
        break;
      case Kind::kDouble:
      case Kind::kDoubleBrace:
      case Kind::kHereDoc:
      case Kind::kArith:
        FeedDoubleLike(c);
        break;
      case Kind::kSingle:
        if (c == '\'') Pop();
        break;
      case Kind::kHereDocQuoted:
        if (c == '\n') EndHereDocLine();
        break;
      case Kind::kComment:
        if (c == '\n') {
          frames.pop_back();
          FeedWord(c);
        }
        break;
    }
  }

  void FeedBackquoted(char c) {
    if (innerEscape) {
      innerEscape = false;
      if (!LayerEscapes(c)) inner->Feed('\\');
      inner->Feed(c);
      return;
    }
    if (c == '\\') {
      innerEscape = true;
    } else if (c == '`') {
      inner.reset();
    } else {
      inner->Feed(c);
    }
  }

  Frame* LastHereDoc() {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
      if (it->kind == Kind::kHereDoc || it->kind == Kind::kHereDocQuoted) return &*it;
    return nullptr;
  }

  void TrackHereDocLine(char c) {
    Frame* here = LastHereDoc();
    if (!here) return;
    if (here == &frames.back() && c == '\n' && !escaped) return;
    here->line += c;
  }

  void Push(Kind kind) {
    Frame& parent = frames.back();
    if (parent.kind == Kind::kWord || parent.kind == Kind::kWordBrace) TouchWord(parent, false, 0);
    frames.emplace_back(kind);
  }

  void Pop() {
    if (frames.size() > 1) frames.pop_back();
  }

  // A character of the current word of a kWord frame.
  static void TouchWord(Frame& f, bool plain, char c) {
    if (f.wordStart) {
      f.wordStart = false;
      f.wordAtCommandStart = f.commandStart;
    }
    if (plain) f.word += c;
    else f.plainWord = false;
  }

  static void EndWord(Frame& f) {
    if (!f.wordStart) {
      bool leads = false;
      if (f.plainWord) {
        if (f.wordAtCommandStart && f.word == "case") ++f.caseDepth;
        else if (f.word == "esac" && f.caseDepth > 0) --f.caseDepth;
        leads = f.wordAtCommandStart && LeadsCommand(f.word);
      }
      f.commandStart = leads;
    }
    f.word.clear();
    f.plainWord = true;
    f.wordStart = true;
  }

  void FeedWord(char c) {
    Frame& f = frames.back();
    if (f.head != Frame::Head::kWord && FeedBraceHead(f, c)) return;
    if (escaped) {
      escaped = false;
      if (c != '\n') TouchWord(f, false, c);  // a backslash and a line feed are nothing
      return;
    }
    if (f.justOpened) {
      f.justOpened = false;
      if (c == '(') {
        f.kind = Kind::kArith;
        return;
      }
    }
    if (dollar) {
      dollar = false;
      if (c == '(') {
        Push(Kind::kWord);
        frames.back().substitution = true;
        frames.back().justOpened = true;
        return;
      }
      if (c == '{') {
        Push(Kind::kWordBrace);
        frames.back().head = Frame::Head::kStart;
        return;
      }
      if (c == '$') {  // "$$", the process number: no new "$"
        TouchWord(f, false, c);
        return;
      }
    }
    if (f.kind == Kind::kWord) {
      if (c != '<' && f.lessRun == 2) {
        f.lessRun = 0;
        readingHereWord = true;
        hereWord = HereWord();
        if (FeedHereWord(c)) return;
      }
      f.lessRun = c == '<' ? f.lessRun + 1 : 0;
    }
    switch (c) {
      case '\\':
        escaped = true;  // the word begins with the character it quotes
        break;
      case '\'':
        Push(Kind::kSingle);
        break;
      case '"':
        Push(Kind::kDouble);
        break;
      case '`':
        TouchWord(f, false, c);
        OpenBackquote(false);
        break;
      case '$':
        dollar = true;
        TouchWord(f, false, c);
        break;
      case '#':
        if (f.kind == Kind::kWord && f.wordStart) frames.emplace_back(Kind::kComment);
        else TouchWord(f, true, c);
        break;
      case '(':
        EndWord(f);
        ++f.parens;
        f.commandStart = true;
        break;
      case ')':
        EndWord(f);
        if (f.parens > 0) {
          --f.parens;
        } else if (f.caseDepth > 0) {
          f.commandStart = true;  // the end of a case pattern
        } else if (f.substitution) {
          Pop();
        }
        break;
      case '}':
        if (f.kind == Kind::kWordBrace) Pop();
        else TouchWord(f, true, c);
        break;
      case ' ':
      case '\t':
      case '<':
      case '>':
        EndWord(f);
        break;
      case '\n':
        EndWord(f);
        f.commandStart = true;
        StartHereDoc();
        break;
      case ';':
      case '&':
      case '|':
        EndWord(f);
        f.commandStart = true;
        break;
      default:
        TouchWord(f, true, c);
        break;
    }
  }

  void FeedDoubleLike(char c) {
    Frame& f = frames.back();
    if (f.head != Frame::Head::kWord && FeedBraceHead(f, c)) return;
    if (escaped) {
      escaped = false;
      return;
    }
    if (dollar) {
      dollar = false;
      if (c == '(') {
        Push(Kind::kWord);
        frames.back().substitution = true;
        frames.back().justOpened = true;
        return;
      }
      if (c == '{') {
        Push(Kind::kDoubleBrace);
        frames.back().head = Frame::Head::kStart;
        return;
      }
      if (c == '$') return;  // "$$", the process number
    }
    if (c == '\\') {
      escaped = true;
      return;
    }
    if (c == '$') {
      dollar = true;
      return;
    }
    if (c == '`') {
      OpenBackquote(f.kind == Kind::kDouble || f.kind == Kind::kDoubleBrace);
      return;
    }
    switch (f.kind) {
      case Kind::kDouble:
        if (c == '"') Pop();
        break;
      case Kind::kDoubleBrace:
        if (c == '}') Pop();
        else if (c == '"') Push(Kind::kDouble);
        break;
      case Kind::kHereDoc:
        if (c == '\n') EndHereDocLine();
        break;
      case Kind::kArith:
        if (c == '(') {
          ++f.parens;
        } else if (c == ')') {
          if (f.parens > 0) --f.parens;
          else if (f.closing) Pop();
          else f.closing = true;
        }
        break;
      default:
        break;
    }
  }

  // The head of ${...} as /bin/sh reads it: "#" for the length form, then a name, digits or
  // one special parameter; then "}", or an operator (":" and one more character, or any one
  // character, taken as it is) after which the word begins. False when `c` is the first
  // character of the word (or of a length form's rest) and is to be read as such.
  bool FeedBraceHead(Frame& f, char c) {
    using Head = Frame::Head;
    auto afterName = [&] {
      if (c == '}') {
        Pop();
      } else if (f.lengthForm) {
        f.head = Head::kWord;
        return false;
      } else if (c == ':') {
        f.head = Head::kColon;
      } else {
        f.head = Head::kWord;  // the operator, or a character that makes it a bad one
      }
      return true;
    };
    switch (f.head) {
      case Head::kStart:
      case Head::kLength:
        if (c == '#' && f.head == Head::kStart) {
          f.head = Head::kLength;
          f.lengthForm = true;
        } else if (c == '}') {
          Pop();
        } else if (IsNameStart(c)) {
          f.head = Head::kName;
        } else if (IsDigit(c)) {
          f.head = Head::kDigits;
        } else if (IsSpecialParameter(c)) {
          f.head = Head::kSpecial;
        } else {
          f.head = Head::kWord;  // taken as it is; the rest is read as a word
        }
        return true;
      case Head::kName:
        if (IsNameStart(c) || IsDigit(c)) return true;
        return afterName();
      case Head::kDigits:
        if (IsDigit(c)) return true;
        return afterName();
      case Head::kSpecial:
        return afterName();
      case Head::kColon:
        f.head = Head::kWord;
        return true;
      case Head::kWord:
        break;
    }
    return false;
  }

  void OpenBackquote(bool inDouble) {
    inner = std::make_unique<Lexer>();
    innerEscape = false;
    innerInDouble = inDouble;
  }

  // The word after "<<" or "<<-": its text with the quoting taken off is the delimiter, and
  // any quoting in it makes the body plain text. False at the character that ends it.
  bool FeedHereWord(char c) {
    HereWord& w = hereWord;
    if (!w.started) {
      if (c == '-' && !w.stripTabs && w.text.empty()) {
        w.stripTabs = true;
        return true;
      }
      if (IsBlank(c)) return true;
      w.started = true;
    }
    if (w.escape) {
      w.escape = false;
      w.text += c;
      return true;
    }
    if (w.inSingle) {
      if (c == '\'') w.inSingle = false;
      else w.text += c;
      return true;
    }
    if (w.inDouble) {
      if (c == '"') w.inDouble = false;
      else if (c == '\\') w.escape = true;
      else w.text += c;
      return true;
    }
    if (c == '\\' || c == '\'' || c == '"') {
      w.quoted = true;
      if (c == '\\') w.escape = true;
      else if (c == '\'') w.inSingle = true;
      else w.inDouble = true;
      return true;
    }
    if (EndsWordOfDelimiter(c)) {
      pending.push_back({w.text, w.quoted, w.stripTabs});
      readingHereWord = false;
      return false;
    }
    w.text += c;
    return true;
  }

  void StartHereDoc() {
    if (pending.empty()) return;
    Pending p = pending.front();
    pending.erase(pending.begin());
    frames.emplace_back(p.quoted ? Kind::kHereDocQuoted : Kind::kHereDoc);
    frames.back().delimiter = p.delimiter;
    frames.back().stripTabs = p.stripTabs;
  }

  bool LineIsDelimiter(const Frame& f) const {
    size_t start = 0;
    if (f.stripTabs)
      while (start < f.line.size() && f.line[start] == '\t') ++start;
    return f.line.compare(start, std::string::npos, f.delimiter) == 0;
  }

  void EndHereDocLine() {
    Frame& f = frames.back();
    if (LineIsDelimiter(f)) {
      frames.pop_back();
      StartHereDoc();
      return;
    }
    f.line.clear();
    f.valueOnLine = false;
  }

  // --- For values ---------------------------------------------------------------------

  // What must go out before a value so that no backslash of the text waits for one of its
  // characters; empty when nothing waits. Called until it is empty.
  std::string Unescape() const {
    if (inner) {
      // "\\" gives the backquoted text one backslash; its own rule then takes over.
      if (innerEscape) return "\\";
      return ThroughLayer(inner->Unescape());
    }
    // A backslash and a line feed are no character at all.
    if (pendingBackslash || escaped) return "\n";
    if (readingHereWord) return "";
    // A value in the head of ${...} would be read as the parameter or the operator: the head
    // is ended first, so that the value lands in the word.
    switch (frames.back().head) {
      case Frame::Head::kStart:
      case Frame::Head::kLength:
        return "_";
      case Frame::Head::kName:
      case Frame::Head::kDigits:
      case Frame::Head::kSpecial:
      case Frame::Head::kColon:
        return "-";
      case Frame::Head::kWord:
        break;
    }
    return "";
  }

  std::string ThroughLayer(const std::string& text) const {
    std::string raw;
    for (char c : text) {
      if (LayerEscapes(c)) raw += '\\';
      raw += c;
    }
    return raw;
  }

  // The value as data at this point (nothing waits for a character).
  std::string Encode(const std::string& v) const {
    if (inner) return ThroughLayer(inner->Encode(v));
    if (readingHereWord) return SingleQuoted(v);
    switch (frames.back().kind) {
      case Kind::kWord:
      case Kind::kWordBrace:
        return SingleQuoted(v);
      case Kind::kDouble:
        return Escaped(v, "$`\"\\");
      case Kind::kDoubleBrace:
        return Escaped(v, "$`\"\\}");
      case Kind::kSingle:
        return InsideSingle(v);
      case Kind::kHereDoc:
        return Escaped(OneLine(v), "$`\\");
      case Kind::kHereDocQuoted:
      case Kind::kComment:
        return OneLine(v);
      case Kind::kArith:
        return Number(v);
    }
    return SingleQuoted(v);
  }

  // Whether a "$" given now would start an expansion.
  bool DollarExpands() const {
    if (inner) return inner->DollarExpands();  // "$" and "\$" both reach it as "$"
    if (pendingBackslash || escaped || readingHereWord) return false;
    if (frames.back().head != Frame::Head::kWord) return false;
    Kind k = frames.back().kind;
    return k != Kind::kSingle && k != Kind::kComment && k != Kind::kHereDocQuoted;
  }

  void MarkValue() {
    if (inner) {
      inner->MarkValue();
      return;
    }
    for (Frame& f : frames)
      if (f.kind == Kind::kHereDoc || f.kind == Kind::kHereDocQuoted) f.valueOnLine = true;
  }

  // True when a line feed now would end a here-document on a line a value helped to make.
  bool ValueWouldCloseHereDoc() const {
    if (inner) return inner->ValueWouldCloseHereDoc();
    const Frame& f = frames.back();
    if (f.kind != Kind::kHereDoc && f.kind != Kind::kHereDocQuoted) return false;
    if (pendingBackslash || escaped) return false;
    return f.valueOnLine && LineIsDelimiter(f);
  }
};

ShellQuoter::ShellQuoter() : lexer_(std::make_unique<Lexer>()) {}
ShellQuoter::~ShellQuoter() = default;

void ShellQuoter::Put(char c) {
  out_ += c;
  lexer_->Feed(c);
}

void ShellQuoter::AppendText(std::string_view text) {
  for (char c : text) {
    if (heldDollar_) {
      heldDollar_ = false;
      Put('$');
    }
    if (c == '$') {
      heldDollar_ = true;
      continue;
    }
    if (c == '\n' && lexer_->ValueWouldCloseHereDoc()) Put(' ');
    Put(c);
  }
}

void ShellQuoter::AppendValue(std::string_view value) {
  std::string v = Clean(value);
  if (heldDollar_) {
    heldDollar_ = false;
    // "$<$$ERROR>": the "$" cannot take the value as a name or an expansion; it is a "$".
    if (lexer_->DollarExpands()) v.insert(0, "$");
    else Put('$');
  }
  for (std::string step = lexer_->Unescape(); !step.empty(); step = lexer_->Unescape())
    for (char c : step) Put(c);
  for (char c : lexer_->Encode(v)) Put(c);
  lexer_->MarkValue();
}

std::string ShellQuoter::Text() const { return heldDollar_ ? out_ + "$" : out_; }

}  // namespace vlzt
