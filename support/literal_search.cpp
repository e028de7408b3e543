// support/literal_search.cpp
// Backed by Vectorscan: the literals compiled into one block-mode database, with scratch
// space of its own per object.
#include "support/literal_search.h"

#include <hs/hs.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>

#include "support/vlZTLog.h"

namespace vlzt {

namespace {
constexpr const char* kModule = "vlZTLiteralSearch";
// How far from the end of a text the library may miss an occurrence, with room to spare.
constexpr size_t kTailMargin = 128;
}  // namespace

struct LiteralSearch::Impl {
  hs_database_t* database = nullptr;
  hs_scratch_t* scratch = nullptr;
  // The end of each text scanned again, padded with a byte no literal holds (see Scan).
  size_t tailBytes = 0;
  int padding = -1;
  std::string tail;
  ~Impl() {
    if (scratch) hs_free_scratch(scratch);
    if (database) hs_free_database(database);
  }
};

LiteralSearch::LiteralSearch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LiteralSearch::~LiteralSearch() = default;

std::unique_ptr<LiteralSearch> LiteralSearch::Build(const std::vector<std::string>& literals) {
  if (literals.empty() || literals.size() > UINT_MAX) return nullptr;
  if (hs_valid_platform() != HS_SUCCESS) {
    vlZTLog_Message(2, 0, nullptr, kModule, "Build", "s",
                    "The literal search library does not support this processor");
    return nullptr;
  }
  std::vector<const char*> texts;
  std::vector<size_t> lengths;
  std::vector<unsigned> flags, ids;
  for (const std::string& literal : literals) {
    if (literal.empty() || literal[0] == '\0') return nullptr;
    texts.push_back(literal.data());
    lengths.push_back(literal.size());
    flags.push_back(HS_FLAG_CASELESS);
    ids.push_back(0);  // every literal counts the same
  }
  auto impl = std::make_unique<Impl>();
  bool used[256] = {};
  size_t longest = 0;
  for (const std::string& literal : literals) {
    longest = std::max(longest, literal.size());
    for (char c : literal) {
      unsigned char u = static_cast<unsigned char>(c);
      used[u] = used[u < 128 ? std::tolower(u) : u] = used[u < 128 ? std::toupper(u) : u] = true;
    }
  }
  for (int c = '\n'; c < 256 && impl->padding < 0; c = c == '\n' ? 1 : c + 1)
    if (!used[c]) impl->padding = c;
  impl->tailBytes = longest + kTailMargin;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lengths.data(),
                           static_cast<unsigned>(texts.size()), HS_MODE_BLOCK, nullptr, &impl->database,
                           &error) != HS_SUCCESS) {
    vlZTLog_Message(2, 0, nullptr, kModule, "Build", "ss", "The literal search could not be prepared: ",
                    error && error->message ? error->message : "unknown reason");
    hs_free_compile_error(error);
    return nullptr;
  }
  if (hs_alloc_scratch(impl->database, &impl->scratch) != HS_SUCCESS) {
    vlZTLog_Message(2, 0, nullptr, kModule, "Build", "s", "No memory for the literal search");
    return nullptr;
  }
  return std::unique_ptr<LiteralSearch>(new LiteralSearch(std::move(impl)));
}

namespace {

struct Forward {
  LiteralSearch::OnMatch onMatch;
  void* context;
};

int OnEvent(unsigned /*id*/, unsigned long long /*from*/, unsigned long long to, unsigned /*flags*/,
            void* context) {
  const Forward* f = static_cast<const Forward*>(context);
  return f->onMatch(static_cast<size_t>(to), f->context) ? 0 : 1;
}

}  // namespace

bool LiteralSearch::Scan(std::string_view text, OnMatch onMatch, void* context) {
  if (text.size() > UINT_MAX) return false;
  Forward forward{onMatch, context};
  hs_error_t rc = hs_scan(impl_->database, text.data(), static_cast<unsigned>(text.size()), 0, impl_->scratch,
                          OnEvent, &forward);
  if (rc == HS_SCAN_TERMINATED) return true;
  if (rc != HS_SUCCESS) return false;
  // The library (some versions, some sets of literals) misses occurrences that end in the
  // last few bytes of a text longer than 64 bytes. The end of the text is scanned again with
  // padding after it that no literal holds, so none of its occurrences ends near the end
  // of what is scanned; occurrences in it may so be reported twice.
  if (text.size() <= 64 || impl_->padding < 0) return true;
  const size_t keep = std::min(text.size(), impl_->tailBytes);
  const size_t offset = text.size() - keep;
  impl_->tail.assign(text.substr(offset));
  impl_->tail.append(kTailMargin, static_cast<char>(impl_->padding));
  struct Shifted {
    Forward* forward;
    size_t offset;
  } shifted{&forward, offset};
  auto onTail = [](unsigned, unsigned long long, unsigned long long to, unsigned, void* c) {
    const Shifted* s = static_cast<const Shifted*>(c);
    return s->forward->onMatch(static_cast<size_t>(to) + s->offset, s->forward->context) ? 0 : 1;
  };
  rc = hs_scan(impl_->database, impl_->tail.data(), static_cast<unsigned>(impl_->tail.size()), 0, impl_->scratch,
               onTail, &shifted);
  return rc == HS_SUCCESS || rc == HS_SCAN_TERMINATED;
}

}  // namespace vlzt
