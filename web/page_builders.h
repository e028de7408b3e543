// web/page_builders.h
// The report pages the web server routes to, by the builder that writes each into a page file.
// Builders of pages not yet part of the service are empty: their routes answer with the
// "page not found" page, as for a builder that fails.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vlzt {

struct PageBuilders {
  // Each returns 1 when the page was written into `pageFile`, 0 after logging why not.
  // `cookie` is the Set-Cookie text of the request's session (for the pages' logout links),
  // `minutes` the virtual command session time-out handed to the pages.
  std::function<int(const std::string& pageFile)> home;  // "/", "/ZTHome.htm", after logout
  std::function<int(const std::string& pageFile, const std::string& peer, const std::string& cookie,
                    int32_t minutes)>
      recentErrors;  // "/LogErrors.htm", "/LogErrors.sgp", "/RecErrors.sgp"
  std::function<int(const std::string& pageFile, int autoRefresh, const std::string& peer,
                    const std::string& cookie, int32_t minutes)>
      status;  // "/LogStatus.htm", "/LogStatus.sgp", "/RecStatus.sgp"
  std::function<int(const std::string& pageFile, const std::string& parameters, const std::string& peer,
                    const std::string& cookie, int32_t minutes, int32_t rexecTimeout)>
      remoteExec;  // "/ZTRExec.htm", "/ZTRExec.sgp" when virtual sessions are enabled
  std::function<int(const std::string& pageFile, const std::string& cookie)>
      remoteExecDisabled;  // the same pages when they are not
  std::function<int(int mode, const std::string& pageFile, const std::string& parameters,
                    const std::string& peer, const std::string& cookie, int32_t minutes)>
      configCheck;  // "/ZTConfigCheck.htm", "/ZTConfigCheck.sgp"
  // Rebuilds the recent-errors data file; the web server calls it under ErrorPageLock at start.
  std::function<int()> recentErrorsData;
};

// Installs the page builders (members left empty answer "page not found").
void SetPageBuilders(PageBuilders builders);

// The builders installed now; safe from any thread.
std::shared_ptr<const PageBuilders> CurrentPageBuilders();

}  // namespace vlzt
