// web/page_builders.cpp
#include "web/page_builders.h"

#include <mutex>

namespace vlzt {
namespace {

std::mutex g_mutex;
std::shared_ptr<const PageBuilders> g_builders = std::make_shared<const PageBuilders>();

}  // namespace

void SetPageBuilders(PageBuilders builders) {
  auto installed = std::make_shared<const PageBuilders>(std::move(builders));
  std::lock_guard<std::mutex> lock(g_mutex);
  g_builders = std::move(installed);
}

std::shared_ptr<const PageBuilders> CurrentPageBuilders() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_builders;
}

}  // namespace vlzt
