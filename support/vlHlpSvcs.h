// support/vlHlpSvcs.h
// Scrambled registry values: user names and passwords kept in the registry as REG_BINARY, one
// 32-bit little-endian word per character, so that they do not read as plain text.
//
// Scrambling is not encryption. The key pair is fixed in both programs, so anyone who can read
// the registry and this code can recover the text; what keeps the values secret is that the
// registry file is readable by its owner (root on an installed system) only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace vlzt {

// The most characters one scrambled value holds (512 bytes of words).
inline constexpr size_t kScrambledValueLimit = 128;

// The word character `c` is stored as, and the character a word reads back as (the low byte
// of the result). UnscrambleWord(ScrambleCharacter(c)) == c for every byte value.
uint32_t ScrambleCharacter(uint8_t c);
uint8_t UnscrambleWord(uint32_t word);

// Writes `text` (each character taken as its byte value) as the scrambled value `valueName`
// of the existing key `keyPath`, below HKEY_LOCAL_MACHINE of the computer chosen with
// vlZTREG_Connect, or below `root` when acting locally. An empty text is stored as an empty
// value. Returns 1, or 0 (logged under vlHlpSvcs) when the key cannot be opened, the value
// cannot be set, or the text is longer than kScrambledValueLimit.
int vlHlpSvc1(const std::string& text, platform::HKEY root, const std::string& keyPath,
              const std::string& valueName);

// Reads the scrambled value `valueName` of `keyPath` (root chosen as for vlHlpSvc1) into
// `buffer`, which stands for a buffer of `size` characters with its terminating zero: at most
// size - 1 characters fit. A missing value leaves `buffer` untouched and returns 1. Returns
// 0 (logged) when the key cannot be opened, the value holds more characters than fit (or
// than any scrambled value holds), or is not a scrambled value at all; `buffer` is then
// untouched.
int vlHlpSvc2(platform::HKEY root, const std::string& keyPath, const std::string& valueName,
              std::string& buffer, size_t size);

}  // namespace vlzt
