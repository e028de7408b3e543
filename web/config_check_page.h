// web/config_check_page.h
// The configuration check page: the event logs and log files the monitor could not watch at
// its last start, and the form that raises a test alert of a chosen level.
#pragma once
#include <cstdint>
#include <string>

namespace vlzt {

// The alert level number of a level bit: 1 gives 1, 2 gives 2, 4 gives 3 ... 256 gives 9, any
// other value 10; the caller makes a missing or zero bit 1 first.
int32_t AlertLevelNumberOfBit(uint32_t levelBit);

// Writes the configuration check page (template 109 and the string table) into `pageFile`.
// When `parameters` hold "hTriggerAlert" and `mode` is 0, first raises the test alert of the
// level bit "hAlertLevel". `peer` and `minutes` are not used. 1 when written, 0 after logging.
int BuildHTMLConfigCheck(int mode, const std::string& pageFile, const std::string& parameters,
                         const std::string& peer, int32_t parametersLength, const std::string& cookie,
                         int32_t minutes);

}  // namespace vlzt
