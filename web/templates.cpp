// web/templates.cpp
#include "web/templates.h"

#include <algorithm>

namespace vlzt {
namespace {

constexpr std::string_view kPlaceHolder = "##";
constexpr std::string_view kHeaderEnd = "##HTML-HEADER-END##";

std::string_view Find(const EmbeddedText* table, size_t count, int number) {
  const EmbeddedText* end = table + count;
  const EmbeddedText* it =
      std::lower_bound(table, end, number, [](const EmbeddedText& e, int n) { return e.number < n; });
  if (it == end || it->number != number) return {};
  return {it->text, it->size};
}

}  // namespace

std::string_view TemplateText(int number) { return Find(kEmbeddedTemplates, kEmbeddedTemplatesCount, number); }

std::string_view StringFragment(int number) { return Find(kEmbeddedStrings, kEmbeddedStringsCount, number); }

size_t WriteTemplateSection(std::string* page, size_t position, int templateNumber, std::string& token) {
  const std::string_view text = TemplateText(templateNumber);
  token.clear();
  size_t start = position == kNoTemplatePosition ? 0 : std::min(position, text.size());
  size_t open = text.find(kPlaceHolder, start);
  size_t close = open == std::string_view::npos ? open : text.find(kPlaceHolder, open + kPlaceHolder.size());
  if (close == std::string_view::npos) {
    if (page) page->append(text.substr(start));
    return kNoTemplatePosition;
  }
  if (page) page->append(text.substr(start, open - start));
  token.assign(text.substr(open + kPlaceHolder.size(), close - open - kPlaceHolder.size()));
  return close + kPlaceHolder.size();
}

size_t SkipTemplateHeader(int templateNumber, size_t position) {
  const std::string_view text = TemplateText(templateNumber);
  size_t start = position == kNoTemplatePosition ? 0 : position;
  size_t at = text.find(kHeaderEnd, std::min(start, text.size()));
  return at == std::string_view::npos ? kNoTemplatePosition : at + kHeaderEnd.size();
}

const std::string& TemplateWriter::Next() {
  if (done_) {
    token_.clear();
    return token_;
  }
  position_ = WriteTemplateSection(&page_, position_, number_, token_);
  if (position_ == kNoTemplatePosition) done_ = true;
  return token_;
}

void TemplateWriter::SkipHeader() {
  if (done_) return;
  position_ = SkipTemplateHeader(number_, position_);
  if (position_ == kNoTemplatePosition) done_ = true;
}

void TemplateWriter::Rest() {
  while (!done_) Next();
}

}  // namespace vlzt
