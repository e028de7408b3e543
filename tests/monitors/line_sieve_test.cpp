// The line sieve never leaves out a line that a check's include test passes: random phrase
// lists and random runs of lines, against MatchKeywords, with each way of searching.
#include "monitors/line_sieve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vlzt {
namespace {

// Letters in both cases, the separator's characters, blanks, CR, NUL and a byte above 127.
std::string RandomText(std::mt19937& rng, size_t maxLength, bool lineFeeds) {
  static const char kAlphabet[] = "abcABC xyzXYZ [AND]and\r\0\xE9\xC3" "0123";
  const size_t letters = sizeof kAlphabet - 1;
  std::string s;
  size_t n = rng() % (maxLength + 1);
  for (size_t i = 0; i < n; ++i) s += lineFeeds && rng() % 40 == 0 ? '\n' : kAlphabet[rng() % letters];
  return s;
}

// A phrase value: one to three parts joined by " [AND] " in any letter case; parts
// overlap often, as they come from a small alphabet; long parts reach the window engine.
std::string RandomValue(std::mt19937& rng, bool lineFeeds) {
  std::string value = RandomText(rng, rng() % 3 == 0 ? 20 : 6, lineFeeds);
  for (size_t parts = rng() % 3; parts > 0; --parts) {
    static const char* const kSeparators[] = {" [AND] ", " [and] ", " [And]", "[AND] "};
    value += kSeparators[rng() % 4];
    value += RandomText(rng, rng() % 2 ? 12 : 4, lineFeeds);
  }
  return value;
}

KeywordList RandomList(std::mt19937& rng, bool lineFeeds) {
  KeywordList list;
  for (size_t phrases = rng() % 4; phrases > 0; --phrases) {
    list.Phrases.emplace_back();
    SplitAnds(RandomValue(rng, lineFeeds), list.Phrases.back());
  }
  return list;
}

// A run of short whole lines (ending in LF or CR LF, some blank), with the text of each line
// as the reader gives it and as it stands.
struct LineRun {
  std::string bytes;
  std::vector<LineSieve::Line> lines;
};

LineRun RandomRun(std::mt19937& rng, const std::vector<KeywordList>& lists) {
  LineRun run;
  for (size_t n = 1 + rng() % 30; n > 0; --n) {
    std::string body;
    switch (rng() % 5) {
      case 0: body = std::string(rng() % 4, ' '); break;  // blank
      case 1: body = RandomText(rng, 400, false); break;  // up to the short-line size
      default: body = RandomText(rng, 40, false); break;
    }
    // Some lines carry a part of a phrase, so that many lines pass.
    if (!lists.empty() && rng() % 3 == 0) {
      const KeywordList& list = lists[rng() % lists.size()];
      if (!list.empty()) {
        const KeywordPhrase& phrase = list.Phrases[rng() % list.size()];
        std::string part = phrase.Parts()[rng() % phrase.Parts().size()].Text();
        if (part.find('\n') == std::string::npos && part.size() < 80) {
          for (char& c : part)
            if (rng() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
          body.insert(rng() % (body.size() + 1), part);
        }
      }
    }
    body += rng() % 3 == 0 ? "\r\n" : "\n";
    uint32_t begin = static_cast<uint32_t>(run.bytes.size());
    run.bytes += body;
    run.lines.push_back({begin, static_cast<uint32_t>(run.bytes.size())});
  }
  return run;
}

// The text the reader gives for a line of the run.
std::string ReadText(std::string_view bytes) {
  std::string text(bytes);
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.replace(text.size() - 2, 2, "\n");
  return text;
}

bool HoldsAnyPart(std::string_view text, const std::vector<KeywordList>& lists) {
  FoldedText folded(text);
  for (const KeywordList& list : lists)
    for (const KeywordPhrase& phrase : list.Phrases)
      for (const KeywordPart& part : phrase.Parts())
        if (folded.Contains(part)) return true;
  return false;
}

// Parts the sieve looks for only in part: empty ones, those with a line feed and those
// starting with a zero byte.
bool AnyPartLookedForInPart(const std::vector<KeywordList>& lists) {
  for (const KeywordList& list : lists)
    for (const KeywordPhrase& phrase : list.Phrases)
      for (const KeywordPart& part : phrase.Parts()) {
        const std::string& t = part.Text();
        if (t.empty() || t[0] == '\0' || t.find('\n') != std::string::npos) return true;
      }
  return false;
}

TEST(LineSieveTest, KeepsEveryLineAnIncludeTestPasses) {
  std::mt19937 rng(2024);
  int passing = 0, leftOut = 0, windowRounds = 0;
  for (int round = 0; round < 300; ++round) {
    const bool lineFeeds = round % 10 == 0;
    std::vector<KeywordList> lists(rng() % 5);
    for (KeywordList& list : lists) list = RandomList(rng, lineFeeds);
    std::vector<const KeywordList*> pointers;
    for (const KeywordList& list : lists) pointers.push_back(&list);

    for (int engine = 0; engine < 3; ++engine) {
      LineSieve sieve(pointers);
      // 0 and 1: one engine alone (when it can serve these literals); 2: the trial's choice.
      if (engine < 2 && !sieve.UseOnly(engine == 0 ? LineSieve::kLibrary : LineSieve::kWindows)) continue;
      if (engine == 1) ++windowRounds;
      for (int r = 0; r < 5; ++r) {
        LineRun run = RandomRun(rng, lists);
        std::vector<LineSieve::Line> kept;
        sieve.Sieve(run.bytes, kept);
        size_t k = 0;
        for (const LineSieve::Line& line : run.lines) {
          bool isKept = k < kept.size() && kept[k] == line;
          if (isKept) ++k;
          std::string_view bytes = std::string_view(run.bytes).substr(line.begin, line.end - line.begin);
          for (const std::string& text : {ReadText(bytes), std::string(bytes)}) {
            bool passes = false;
            for (int all = 0; all < 2; ++all)
              for (const KeywordList& list : lists) passes = passes || MatchKeywords(text, all, list) == 1;
            if (passes) ++passing;
            ASSERT_TRUE(!passes || isKept) << "round " << round << " engine " << engine << " line '" << text << "'";
          }
          // Nor does it keep lines that hold no part at all, when it looks for whole parts.
          if (!AnyPartLookedForInPart(lists) && !HoldsAnyPart(bytes, lists)) {
            ASSERT_FALSE(isKept) << "round " << round << " engine " << engine << " line '" << bytes << "'";
            ++leftOut;
          }
        }
        ASSERT_EQ(k, kept.size()) << "kept lines are lines of the run, in order";
      }
    }
  }
  EXPECT_GT(passing, 500);
  EXPECT_GT(leftOut, 500);
  EXPECT_GT(windowRounds, 30);
}

TEST(LineSieveTest, PhrasesEveryLineHoldsOrNoneCanHold) {
  auto sieveOf = [](const std::vector<std::string>& values) {
    auto list = std::make_unique<KeywordList>();
    for (const std::string& v : values) {
      list->Phrases.emplace_back();
      SplitAnds(v, list->Phrases.back());
    }
    return list;
  };
  const std::string run = "first line\r\n   \nsecond LINE\n";
  struct Case {
    std::vector<std::string> values;
    std::vector<LineSieve::Line> kept;
  } cases[] = {
      {{""}, {{0, 12}, {12, 16}, {16, 28}}},              // an empty part: every line
      {{"\n"}, {{0, 12}, {12, 16}, {16, 28}}},            // a line feed ends every line
      {{}, {}},                                           // no phrase: no line
      {{"SECOND"}, {{16, 28}}},
      {{"line [AND] "}, {{0, 12}, {16, 28}}},             // the empty part adds nothing
      {{"first line [and] absent part"}, {}},             // its longest part stands for it
      {{"a much longer phrase than any line"}, {}},
      {{"LINE\r"}, {{0, 12}}},                            // CR of the CR LF: kept, tested exactly later
  };
  for (const Case& c : cases) {
    auto list = sieveOf(c.values);
    LineSieve sieve({list.get()});
    std::vector<LineSieve::Line> kept;
    sieve.Sieve(run, kept);
    EXPECT_EQ(kept, c.kept) << (c.values.empty() ? "(none)" : c.values[0]);
  }
}

// Sets of short literals for which the search library misses occurrences near the end of
// a run longer than 64 bytes: the sieve must still keep the line.
TEST(LineSieveTest, LinesAtTheEndOfTheRunAreKeptWhateverTheSetOfLiterals) {
  const std::vector<std::vector<std::string>> sets = {
      {"!", std::string("\x01")}, {"!", "!!"}, {"ab", std::string("a\x01")}, {"!", "a"}};
  for (const std::vector<std::string>& values : sets) {
    KeywordList list;
    for (const std::string& v : values) {
      list.Phrases.emplace_back();
      SplitAnds(v, list.Phrases.back());
    }
    for (size_t before = 60; before < 200; before += 7) {
      const std::string run = "first line\n" + std::string(before, 'x') + values[0] + "\n";
      for (int engine = 0; engine < 3; ++engine) {
        LineSieve sieve({&list});
        if (engine < 2 && !sieve.UseOnly(engine == 0 ? LineSieve::kLibrary : LineSieve::kWindows)) continue;
        std::vector<LineSieve::Line> kept;
        sieve.Sieve(run, kept);
        EXPECT_EQ(kept, (std::vector<LineSieve::Line>{{11, static_cast<uint32_t>(run.size())}}))
            << values[0] << " / " << values[1] << " after " << before << " bytes, engine " << engine;
      }
    }
  }
}

TEST(LineSieveTest, LiteralsSharingTheirBeginningStillFindTheirLines) {
  KeywordList list;
  for (int n = 1000; n < 1010; ++n) {
    list.Phrases.emplace_back();
    SplitAnds("ERROR code " + std::to_string(n) + " [AND] disk", list.Phrases.back());
  }
  const std::string run = "error code 1007 on disk\nerror code 2000\nno error here\nError Code 1009\n";
  for (LineSieve::Engine engine : {LineSieve::kLibrary, LineSieve::kWindows}) {
    LineSieve sieve({&list});
    ASSERT_TRUE(sieve.UseOnly(engine));
    std::vector<LineSieve::Line> kept;
    sieve.Sieve(run, kept);
    EXPECT_EQ(kept, (std::vector<LineSieve::Line>{{0, 24}, {54, 70}})) << "engine " << engine;
  }
}

}  // namespace
}  // namespace vlzt
