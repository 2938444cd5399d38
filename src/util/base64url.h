#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace purrlo::util {

// Base64 with the URL-safe alphabet and no padding (RFC 4648 section 5), as JSON Web Tokens carry
// their segments.
std::string base64url_encode(std::string_view bytes);

// Nothing for a text with "=" padding, a character outside the alphabet, an impossible length or
// stray bits in the last character (each byte string has exactly one encoding).
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace purrlo::util
