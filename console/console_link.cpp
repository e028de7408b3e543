// console/console_link.cpp
#include "console/console_link.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "console/activity.h"
#include "console/console_message.h"
#include "console/console_registry.h"
#include "console/console_requests.h"
#include "console/runtime_activity.h"
#include "console/web_requests.h"

namespace vlzt {

void InstallConsoleLink() {
  ForgetActivityDateFormat();
  ConsoleRequestHandler handler;
  // A message whose length field can never be satisfied is handed over at once, so that it is
  // refused with its log line instead of holding the connection until the receive time-out.
  handler.isComplete = [](std::string_view received) {
    return ExamineConsoleMessage(received) == ConsoleMessageState::kIncomplete ? 0 : 1;
  };
  handler.serve = ServeConsoleMessage;
  handler.webServerStarted = [] {
    ManageConsoleClient(kConsoleReadCache, "", 0);
    ManageConsoleClient(kConsolePushStarted, "", 0);
  };
  handler.webServerStopping = [] {
    ManageConsoleClient(kConsolePushStopping, "", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(CurrentConsoleLinkOptions().stopPauseMs));
    ManageConsoleClient(kConsoleStopLink, "", 0);
  };
  SetConsoleRequestHandler(std::move(handler));
  SetConsoleEventPush([](const std::string& time, const std::string& title, const std::string& text) {
    return ManageConsoleClient(kConsolePushEvent, "", 0, time, title, text);
  });
  SetActivityWriter(WriteRuntimeActivity);
}

void RemoveConsoleLink() {
  SetActivityWriter(nullptr);
  SetConsoleEventPush(nullptr);
  SetConsoleRequestHandler({});
}

}  // namespace vlzt
