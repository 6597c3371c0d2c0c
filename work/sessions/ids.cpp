/*
 * Fills 16 bytes from getrandom, stamps the fixed UUID bits and spells the bytes as hex, high half
 * first.
 */
#include "work/sessions/ids.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "engine/base/errors.hpp"

namespace wexbay::server {

std::string random_uuid_hex() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // May deliver fewer bytes than asked, so the loop continues after what has arrived.
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("server", "The system's random source failed");
    }
    got += static_cast<std::size_t>(n);
  }
  // Digit 13 becomes 4, for example 0xA7 turns into 0x47; the first 12 digits stay fully random
  // for callers that shorten the result.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const std::uint8_t b : bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0F]);
  }
  return out;
}

}  // namespace wexbay::server
