// utility/server_connection.h
// The server the utility configures: its name as the user gave it, and the connection of
// the registry library to it.
#pragma once
#include <string>

namespace vlzt {

// The server being configured, as given ("NAME" or "\\NAME"); empty for this computer.
// Set once at start-up, before the sheet opens.
const std::string& ServerName();
void SetServerName(const std::string& name);

// Connects the registry library to computer `name` (a computer of the computer map); every
// later registry call of the utility goes there. 1 on success, 0 (logged) otherwise.
int ConnectToServer(const std::string& name);

// Tells the user that the server could not be reached ("Unable to Connect"), owned by the
// window that has the focus.
void ShowConnectionFailure();

}  // namespace vlzt
