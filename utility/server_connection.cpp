// utility/server_connection.cpp
#include "utility/server_connection.h"

#include "support/vlZTLog.h"
#include "support/vlZTREG.h"
#include "utility/message_boxes.h"
#include "utility/utility_names.h"

namespace vlzt {
namespace {

// A function-local static is built on first use, so the name exists whenever it is first asked
// for; one name serves the whole process.
std::string& Server() {
  static std::string name;
  return name;
}

}  // namespace

const std::string& ServerName() { return Server(); }

// Only stores the name; connecting is ConnectToServer's work.
void SetServerName(const std::string& name) { Server() = name; }

int ConnectToServer(const std::string& name) {
  int rc = vlZTREG_Connect(name);
  // The library's 0 means connected and becomes 1; any other code is logged only, and the caller
  // sees 0.
  if (rc == 0) return 1;
  vlZTLog_Message(2, 0, nullptr, kUtilityModule, "ConnectToServer", "sssi", "Unable to connect to the registry of ",
                  name, " - error ", rc);
  return 0;
}

void ShowConnectionFailure() {
  ShowMessage(FocusWindow(),
              "Unable to connect to the requested server. Please check that the name is correct, the server is "
              "available on the network, and you have sufficient permissions to access it's Registry database ...",
              "Unable to Connect", QMessageBox::Warning);
}

}  // namespace vlzt
