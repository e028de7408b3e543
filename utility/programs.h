// utility/programs.h
// What the utility starts: programs from command lines, the help file, and files and
// addresses opened with the desktop's default handler (the browser, the text viewer).
#pragma once
#include <string>

namespace vlzt {

// The help file, in the folder "Help" of the monitor's home directory.
inline constexpr const char* kHelpFolder = "Help";
inline constexpr const char* kHelpFileName = "Velmora Tavish Log Monitor.htm";

// Starts `commandLine` (no separate program path) in `workingFolder` ("" keeps the
// utility's), shown unless `hidden` is 1; with `wait` 1 waits for it to end, without limit.
// 1 when it started, 0 (logged) when it could not.
int RunProgram(const std::string& commandLine, const std::string& workingFolder, int hidden, int wait);

// Opens the help file of the home directory ("Home" below the configuration key) at `topic`
// ("#Alerting") with the desktop's handler for it. 1 when opened; 0 when Home is not set,
// the file is missing or nothing can open it, each told to the user when `report` is 1.
int vlZTUTL_LaunchHelpFile(const std::string& topic, int report);

// Opens `address` with the desktop's default handler (an http address in the user's
// browser). 1 when a handler took it.
int OpenAddress(const std::string& address);

// Opens the file `path` in the desktop's default viewer for its type (a text file in the
// text viewer). 1 when a handler took it.
int OpenDocument(const std::string& path);

}  // namespace vlzt
