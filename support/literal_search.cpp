// support/literal_search.cpp
// Backed by Vectorscan: the literals compiled into one block-mode database, with scratch
// space of its own per object.
#include "support/literal_search.h"

#include <hs/hs.h>

#include <climits>
#include <cstdint>

#include "support/vlZTLog.h"

namespace vlzt {

namespace {
constexpr const char* kModule = "vlZTLiteralSearch";
}  // namespace

struct LiteralSearch::Impl {
  hs_database_t* database = nullptr;
  hs_scratch_t* scratch = nullptr;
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
  return rc == HS_SUCCESS || rc == HS_SCAN_TERMINATED;
}

}  // namespace vlzt
