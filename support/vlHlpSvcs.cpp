// support/vlHlpSvcs.cpp
#include "support/vlHlpSvcs.h"

#include "platform/error.h"
#include "support/vlZTLog.h"
#include "support/vlZTREG.h"

namespace vlzt {
namespace {

using namespace platform;

constexpr const char* kModule = "vlHlpSvcs";

// The fixed key pair: n = 241 * 263, and e * d = 1 modulo lcm(240, 262), so
// (c^e)^d = c (mod n) for every c below n. n is above 255, so every byte value survives,
// and below 65536, so every product of two residues fits in 32 bits.
constexpr uint32_t kModulus = 63383;
constexpr uint32_t kPublicExponent = 7;
constexpr uint32_t kPrivateExponent = 8983;

uint32_t PowerModulo(uint32_t base, uint32_t exponent) {
  uint32_t result = 1;
  base %= kModulus;
  while (exponent > 0) {
    if (exponent & 1) result = result * base % kModulus;
    base = base * base % kModulus;
    exponent >>= 1;
  }
  return result;
}

// The key below the connected computer's root, or below `root` when acting locally.
long OpenTarget(HKEY root, const std::string& keyPath, uint32_t access, HKEY* key) {
  std::string path;
  if (!vlZTREG_LocalPath(keyPath, path)) return kErrorInvalidParameter;
  HKEY remote = vlZTREG_RemoteRoot();
  return RegOpenKey(remote ? remote : root, path, access, key);
}


}  // namespace

uint32_t ScrambleCharacter(uint8_t c) { return PowerModulo(c, kPublicExponent); }

uint8_t UnscrambleWord(uint32_t word) { return static_cast<uint8_t>(PowerModulo(word, kPrivateExponent) & 0xFF); }

int vlHlpSvc1(const std::string& text, HKEY root, const std::string& keyPath, const std::string& valueName) {
  // A longer text could be stored but would never read back; refuse it here, where the
  // caller can still tell the user.
  if (text.size() > kScrambledValueLimit) {
    vlZTLog_Message(1, 0, nullptr, kModule, "vlHlpSvc1", "sis",
                    "Internal error #3 - the value is longer than ", static_cast<int32_t>(kScrambledValueLimit),
                    " characters and cannot be saved to the Registry");
    return 0;
  }
  std::string data;
  data.reserve(text.size() * 4);
  for (char c : text) {
    uint32_t word = ScrambleCharacter(static_cast<uint8_t>(c));
    for (int shift = 0; shift < 32; shift += 8) data += static_cast<char>((word >> shift) & 0xFF);
  }
  ScopedKey key;
  if (OpenTarget(root, keyPath, KEY_SET_VALUE, key.out()) != kOk) {
    vlZTLog_Message(1, 0, nullptr, kModule, "vlHlpSvc1", "s",
                    "Internal error #1 - unable to save the requested value to the Registry");
    return 0;
  }
  if (RegSetValue(key.get(), valueName, REG_BINARY, data) != kOk) {
    vlZTLog_Message(1, 0, nullptr, kModule, "vlHlpSvc1", "s",
                    "Internal error #2 - unable to save the requested value to the Registry");
    return 0;
  }
  return 1;
}

int vlHlpSvc2(HKEY root, const std::string& keyPath, const std::string& valueName, std::string& buffer,
              size_t size) {
  ScopedKey key;
  if (OpenTarget(root, keyPath, KEY_QUERY_VALUE, key.out()) != kOk) {
    vlZTLog_Message(1, 0, nullptr, kModule, "vlHlpSvc2", "s",
                    "Internal error #1 - unable to open the requested key in the Registry");
    return 0;
  }
  RegValue value;
  long rc = RegQueryValue(key.get(), valueName, &value);
  if (rc == kErrorFileNotFound) return 1;
  if (rc != kOk || value.type != REG_BINARY || value.data.size() % 4 != 0) {
    vlZTLog_Message(1, 0, nullptr, kModule, "vlHlpSvc2", "s",
                    "Internal error #2 - the requested value in the Registry is not a scrambled value");
    return 0;
  }
  size_t words = value.data.size() / 4;
  // A value longer than any scrambled value fails like one longer than the caller's buffer,
  // rather than reading as empty.
  if (words > kScrambledValueLimit || size == 0 || words > size - 1) {
    vlZTLog_Message(1, 0, nullptr, kModule, "vlHlpSvc2", "s",
                    "Internal error #3 - insufficient memory to read the requested value from the Registry");
    return 0;
  }
  std::string text;
  text.reserve(words);
  for (size_t i = 0; i < words; ++i) {
    uint32_t word = 0;
    for (int b = 3; b >= 0; --b) word = (word << 8) | static_cast<uint8_t>(value.data[i * 4 + static_cast<size_t>(b)]);
    text += static_cast<char>(UnscrambleWord(word));
  }
  buffer = std::move(text);
  return 1;
}

}  // namespace vlzt
