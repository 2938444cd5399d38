#pragma once

#include <string>
#include <string_view>

namespace purrlo::util {

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The text with every maximal invalid sequence replaced by one U+FFFD, the usual "lossy" reading
// of file names and other bytes that are text only by convention.
std::string utf8_lossy(std::string_view bytes);

// Unicode White_Space (the characters a text splitter treats as blanks), read from valid UTF-8.
// Answers the byte length of the white-space character at `position`, or 0 if there is none.
std::size_t white_space_length_at(std::string_view text, std::size_t position);

// Drops Unicode white space at both ends (the ideographic space U+3000 is common in Chinese
// input); invalid sequences count as content.
std::string_view trim_white_space(std::string_view text);

// Empty, or white space only.
inline bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

// ASCII letters in lower case; other bytes unchanged.
std::string to_lower_ascii(std::string_view text);

}  // namespace purrlo::util
