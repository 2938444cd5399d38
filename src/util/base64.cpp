#include "util/base64.h"

#include <array>
#include <cstdint>

namespace purrlo::util {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view characters(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
}

constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  for (auto& value : table)
    value = kInvalid;
  for (std::size_t index = 0; index < alphabet.size(); ++index)
    table[static_cast<unsigned char>(alphabet[index])] = static_cast<std::uint8_t>(index);
  return table;
}

constexpr auto kStandardReverse = reverse_table(kStandard);
constexpr auto kUrlSafeReverse = reverse_table(kUrlSafe);

}  // namespace

std::size_t base64_encoded_size(std::size_t byte_count, bool padded) {
  if (padded)
    return (byte_count + 2) / 3 * 4;
  return byte_count / 3 * 4 + (byte_count % 3 == 0 ? 0 : byte_count % 3 + 1);
}

void base64_encode_append(std::string_view bytes, std::string& out, Base64Alphabet alphabet,
                          bool padded) {
  const std::string_view table = characters(alphabet);
  const std::size_t start = out.size();
  out.resize(start + base64_encoded_size(bytes.size(), padded));
  char* cursor = out.data() + start;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    const std::uint32_t group = (std::uint32_t{data[index]} << 16) |
                                (std::uint32_t{data[index + 1]} << 8) | data[index + 2];
    *cursor++ = table[(group >> 18) & 0x3f];
    *cursor++ = table[(group >> 12) & 0x3f];
    *cursor++ = table[(group >> 6) & 0x3f];
    *cursor++ = table[group & 0x3f];
  }
  const std::size_t rest = bytes.size() - index;
  if (rest == 0)
    return;
  std::uint32_t group = std::uint32_t{data[index]} << 16;
  if (rest == 2)
    group |= std::uint32_t{data[index + 1]} << 8;
  *cursor++ = table[(group >> 18) & 0x3f];
  *cursor++ = table[(group >> 12) & 0x3f];
  if (rest == 2)
    *cursor++ = table[(group >> 6) & 0x3f];
  if (padded) {
    *cursor++ = '=';
    if (rest == 1)
      *cursor++ = '=';
  }
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool padded) {
  std::string out;
  base64_encode_append(bytes, out, alphabet, padded);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  const auto& reverse = alphabet == Base64Alphabet::Standard ? kStandardReverse : kUrlSafeReverse;
  if (text.size() % 4 == 0 && !text.empty()) {
    if (text.back() == '=')
      text.remove_suffix(1);
    if (text.back() == '=')
      text.remove_suffix(1);
  }
  // A single leftover character cannot carry a whole byte.
  if (text.size() % 4 == 1)
    return std::nullopt;

  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int filled = 0;
  for (const char character : text) {
    const std::uint8_t value = reverse[static_cast<unsigned char>(character)];
    if (value == kInvalid)
      return std::nullopt;
    group = (group << 6) | value;
    if (++filled == 4) {
      out.push_back(static_cast<char>((group >> 16) & 0xff));
      out.push_back(static_cast<char>((group >> 8) & 0xff));
      out.push_back(static_cast<char>(group & 0xff));
      group = 0;
      filled = 0;
    }
  }
  if (filled == 2) {
    if (group & 0x0f)
      return std::nullopt;
    out.push_back(static_cast<char>((group >> 4) & 0xff));
  } else if (filled == 3) {
    if (group & 0x03)
      return std::nullopt;
    out.push_back(static_cast<char>((group >> 10) & 0xff));
    out.push_back(static_cast<char>((group >> 2) & 0xff));
  }
  return out;
}

}  // namespace purrlo::util
