// utility/utility_names.h
// Names the configuration utility's modules share: its log modules, its title and the size of
// the texts it reads from the registry.
#pragma once
#include <cstddef>

namespace vlzt {

// Log module of the utility's own classes, and of the field and help routines all pages use.
inline constexpr const char* kUtilityModule = "vlZTLogCfg";
inline constexpr const char* kSharedModule = "vlZTUTL";

// The application title: the main frame's caption and the caption of many messages.
inline constexpr const char* kApplicationTitle = "Velmora Tavish Monitor Configuration Utility";

// Registry paths and texts are read into 260 characters (259 and the end).
inline constexpr size_t kPathSize = 260;
// Field texts are read up to 255 characters.
inline constexpr int kFieldReadSize = 255;

}  // namespace vlzt
