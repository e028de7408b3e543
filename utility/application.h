// utility/application.h
// The start-up of the configuration utility: program log, the server to configure (from the
// command line or asked for), the connection to it, and the sheet.
#pragma once
#include <QStringList>

namespace vlzt {

// Runs the utility with the program's `arguments` (the first is the program). The first
// argument that is not an option (an option begins with '-' or '/') names the server; without
// one the user is asked. Returns the exit status: 0 when the sheet was closed or the user
// cancelled, 1 when the named server could not be reached.
int RunConfigurationUtility(const QStringList& arguments);

}  // namespace vlzt
