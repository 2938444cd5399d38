#include "util/uuid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

namespace purrlo::util {

Result<std::string> random_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char text[256] = "random source unavailable";
    if (const unsigned long code = ERR_get_error(); code != 0)
      ERR_error_string_n(code, text, sizeof text);
    return fail(text);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC variant
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    if (index == 4 || index == 6 || index == 8 || index == 10)
      out += '-';
    out += kHex[bytes[index] >> 4];
    out += kHex[bytes[index] & 0x0F];
  }
  return out;
}

}  // namespace purrlo::util
