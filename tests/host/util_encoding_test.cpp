/*
 * Checks the Base64, UTF-8 and RFC 3339 helpers against fixed input and output pairs, plus one
 * round trip over generated bytes. The tests share no state, so they can run in any order.
 * Expectations compare whole strings, so a change in padding, replacement count or fraction width
 * fails a test. Base64 decoding reports refusal as an empty optional, which differs from
 * successfully decoding empty text to an empty string.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "util/base64.h"
#include "util/rfc3339.h"
#include "util/utf8.h"

namespace purrlo::util {
namespace {

TEST(Base64, standard_alphabet_matches_the_rfc_vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes);
    // The size must count padding: 4 bytes make two groups of three, the second partly filled, so
    // 8 characters.
    EXPECT_EQ(base64_encoded_size(bytes.size()), text.size());
  }
}

TEST(Base64, the_alphabets_differ_in_the_last_two_characters) {
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the only two on which the
  // alphabets disagree.
  const std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::UrlSafe), "-_-_");
  EXPECT_EQ(base64_decode("-_-_", Base64Alphabet::UrlSafe), bytes);
  EXPECT_EQ(base64_decode("-_-_"), std::nullopt);
  EXPECT_EQ(base64_decode("+/+/", Base64Alphabet::UrlSafe), std::nullopt);
}

TEST(Base64, padding_can_be_left_out) {
  EXPECT_EQ(base64_encode("f", Base64Alphabet::UrlSafe, false), "Zg");
  EXPECT_EQ(base64_encode("fo", Base64Alphabet::Standard, false), "Zm8");
  EXPECT_EQ(base64_encoded_size(1, false), 2u);
  EXPECT_EQ(base64_encoded_size(2, false), 3u);
  EXPECT_EQ(base64_decode("Zg"), "f");
  EXPECT_EQ(base64_decode("Zm8", Base64Alphabet::UrlSafe), "fo");
}

TEST(Base64, malformed_text_is_refused) {
  // Padding may be absent but not partial or excessive, so "Zg=" fails although "Zg" decodes.
  // "Zh==" and "Zm9=" fail because their last character has nonzero bits beyond the final whole
  // byte; accepting them would give one byte string several spellings.
  for (const char* text :
       {"Z", "Zg=", "Zg===", "Z===", "Zm9v\n", " Zm9v", "Zm=v", "Zh==", "Zm9=", "Zm!v"})
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

TEST(Base64, random_bytes_round_trip_in_both_alphabets) {
  // The fixed seed repeats the same bytes on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  for (std::size_t size = 0; size < 70; ++size) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
      byte = static_cast<char>(random());
    for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe})
      for (bool padded : {true, false})
        EXPECT_EQ(base64_decode(base64_encode(bytes, alphabet, padded), alphabet), bytes);
  }
}

TEST(Utf8, validity_follows_rfc_3629) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9", true},
      {"\xe4\xb8\xad\xe6\x96\x87", true},
      {"\xf0\x9f\x90\xb1", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xff", false},
      {"\x80", false},
      {"\xc3", false},
      {"\xc3\x28", false},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf0\x9f\x90", false},
  };
  for (const auto& [bytes, valid] : cases)
    EXPECT_EQ(is_valid_utf8(bytes), valid) << bytes;
}

TEST(Utf8, lossy_reading_replaces_each_invalid_run_once) {
  EXPECT_EQ(utf8_lossy("abc"), "abc");
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xef\xbf\xbd"
            "b");
  // A truncated sequence is one maximal invalid part; the byte after it starts afresh.
  EXPECT_EQ(utf8_lossy("\xf0\x9f\x90"
                       "x"),
            "\xef\xbf\xbd"
            "x");
  // C0 can't start a sequence and AF can't stand alone, so each gets its own replacement.
  EXPECT_EQ(utf8_lossy("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(utf8_lossy("\xe4\xb8\xad"), "\xe4\xb8\xad");
}

TEST(Utf8, trimming_drops_unicode_white_space_at_both_ends_only) {
  EXPECT_EQ(trim_white_space("  a b \r\n"), "a b");
  // The trimmed characters are U+3000 and U+00A0, so trimming must work on whole sequences, not
  // single bytes.
  EXPECT_EQ(trim_white_space("\xe3\x80\x80pet\xc2\xa0"), "pet");
  EXPECT_EQ(trim_white_space(" \t\n"), "");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space("x"), "x");
}

TEST(Rfc3339, utc_text_shows_fractions_only_when_present) {
  using namespace std::chrono;
  const sys_days day = sys_days{year{2024} / February / 29};
  // Fractions take 3, 6 or 9 digits, the fewest that lose nothing: 120 microseconds gives .000120.
  // The instant before the epoch needs its seconds rounded down, to -1 s plus 999 ms.
  const std::pair<system_clock::time_point, std::string> cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
      {day + hours(23) + minutes(59) + seconds(59), "2024-02-29T23:59:59+00:00"},
      {day + milliseconds(250), "2024-02-29T00:00:00.250+00:00"},
      {day + microseconds(120), "2024-02-29T00:00:00.000120+00:00"},
      {day + microseconds(123456), "2024-02-29T00:00:00.123456+00:00"},
      {day + nanoseconds(1), "2024-02-29T00:00:00.000000001+00:00"},
      {day + nanoseconds(123456789), "2024-02-29T00:00:00.123456789+00:00"},
      {system_clock::time_point{} - milliseconds(1), "1969-12-31T23:59:59.999+00:00"},
  };
  for (const auto& [instant, text] : cases)
    EXPECT_EQ(format_rfc3339_utc(time_point_cast<system_clock::duration>(instant)), text);
}

}  // namespace
}  // namespace purrlo::util
