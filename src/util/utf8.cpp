#include "util/utf8.h"

#include <cstdint>

namespace purrlo::util {

namespace {

// Length of the valid sequence starting at `position`, or 0 with `invalid_length` set to the
// number of bytes that form the maximal invalid prefix (at least 1).
std::size_t valid_sequence_length(std::string_view bytes, std::size_t position,
                                  std::size_t& invalid_length) {
  const auto at = [&](std::size_t offset) -> std::uint8_t {
    return static_cast<std::uint8_t>(bytes[position + offset]);
  };
  const std::size_t available = bytes.size() - position;
  const std::uint8_t first = at(0);
  invalid_length = 1;
  if (first < 0x80)
    return 1;

  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xbf;
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
    if (first == 0xe0)
      low = 0xa0;
    if (first == 0xed)
      high = 0x9f;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4;
    if (first == 0xf0)
      low = 0x90;
    if (first == 0xf4)
      high = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    if (offset >= available) {
      invalid_length = offset;
      return 0;
    }
    const std::uint8_t next = at(offset);
    const std::uint8_t min = offset == 1 ? low : 0x80;
    const std::uint8_t max = offset == 1 ? high : 0xbf;
    if (next < min || next > max) {
      invalid_length = offset;
      return 0;
    }
  }
  return length;
}

std::uint32_t decode_at(std::string_view text, std::size_t position, std::size_t length) {
  const auto byte = [&](std::size_t offset) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[position + offset]));
  };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
    case 3:
      return ((byte(0) & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) |
             (byte(3) & 0x3f);
  }
}

bool is_white_space(std::uint32_t code_point) {
  return (code_point >= 0x09 && code_point <= 0x0d) || code_point == 0x20 || code_point == 0x85 ||
         code_point == 0xa0 || code_point == 0x1680 ||
         (code_point >= 0x2000 && code_point <= 0x200a) || code_point == 0x2028 ||
         code_point == 0x2029 || code_point == 0x202f || code_point == 0x205f ||
         code_point == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t position = 0;
  std::size_t invalid_length = 0;
  while (position < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[position]) < 0x80) {
      ++position;
      continue;
    }
    const std::size_t length = valid_sequence_length(bytes, position, invalid_length);
    if (length == 0)
      return false;
    position += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t position = 0;
  std::size_t invalid_length = 0;
  while (position < bytes.size()) {
    const std::size_t length = valid_sequence_length(bytes, position, invalid_length);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      position += invalid_length;
      continue;
    }
    out.append(bytes.substr(position, length));
    position += length;
  }
  return out;
}

std::size_t white_space_length_at(std::string_view text, std::size_t position) {
  if (position >= text.size())
    return 0;
  std::size_t invalid_length = 0;
  const std::size_t length = valid_sequence_length(text, position, invalid_length);
  if (length == 0)
    return 0;
  return is_white_space(decode_at(text, position, length)) ? length : 0;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (const std::size_t length = white_space_length_at(text, start))
    start += length;
  std::size_t end = start;
  std::size_t content_end = start;
  while (end < text.size()) {
    if (const std::size_t length = white_space_length_at(text, end)) {
      end += length;
      continue;
    }
    std::size_t invalid_length = 0;
    const std::size_t length = valid_sequence_length(text, end, invalid_length);
    end += length == 0 ? invalid_length : length;
    content_end = end;
  }
  return text.substr(start, content_end - start);
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& character : out)
    if (character >= 'A' && character <= 'Z')
      character = static_cast<char>(character - 'A' + 'a');
  return out;
}

}  // namespace purrlo::util
