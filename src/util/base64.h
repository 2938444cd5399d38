#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace purrlo::util {

// Base64 as RFC 4648 defines it: the standard alphabet (section 4) and the URL- and file-name-safe
// one (section 5). Encoded text never carries line breaks.
enum class Base64Alphabet { Standard, UrlSafe };

std::string base64_encode(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::Standard, bool padded = true);

// Appends to `out`, so large outputs (data addresses) are built without a second copy.
void base64_encode_append(std::string_view bytes, std::string& out,
                          Base64Alphabet alphabet = Base64Alphabet::Standard, bool padded = true);

std::size_t base64_encoded_size(std::size_t byte_count, bool padded = true);

// Strict decoding: only the alphabet's characters, no white space, padding either complete or
// absent, and no stray bits in the last character. Answers nothing for anything else.
std::optional<std::string> base64_decode(std::string_view text,
                                         Base64Alphabet alphabet = Base64Alphabet::Standard);

// The URL-safe alphabet without padding, as JSON Web Tokens carry their segments. Decoding refuses
// "=" padding, so each byte string has exactly one encoding.
inline std::string base64url_encode(std::string_view bytes) {
  return base64_encode(bytes, Base64Alphabet::UrlSafe, false);
}
inline std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.find('=') != std::string_view::npos)
    return std::nullopt;
  return base64_decode(text, Base64Alphabet::UrlSafe);
}

}  // namespace purrlo::util
