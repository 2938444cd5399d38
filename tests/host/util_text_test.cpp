#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "util/base64.h"
#include "util/json_text.h"
#include "util/rfc3339.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace purrlo::util {
namespace {

struct Base64Case {
  std::string bytes;
  std::string text;
};

TEST(Base64Url, encodes_and_decodes_without_padding) {
  const std::vector<Base64Case> cases{
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "-_-_"},  // the two characters that differ from standard base64
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64url_encode(bytes), text);
    EXPECT_EQ(base64url_decode(text), bytes) << text;
  }
}

TEST(Base64Url, refuses_padding_foreign_characters_and_impossible_lengths) {
  for (const char* text : {"Zg==", "Zm8=", "Zm9v+", "Zm9v/", "Zm 9v", "Z", "Zm9vY", "Zh"}) {
    EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  }
}

TEST(RandomUuid, is_a_lower_case_version_4_uuid_and_differs_each_time) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int index = 0; index < 200; ++index) {
    auto id = random_uuid_v4();
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Rfc3339, writes_utc_with_the_shortest_exact_fraction) {
  using namespace std::chrono;
  const sys_days day = 2024y / May / 1;
  const auto base = day + 8h + 30min + 5s;
  const std::vector<std::pair<system_clock::time_point, std::string>> cases{
      {time_point_cast<system_clock::duration>(base), "2024-05-01T08:30:05+00:00"},
      {time_point_cast<system_clock::duration>(base + 250ms), "2024-05-01T08:30:05.250+00:00"},
      {time_point_cast<system_clock::duration>(base + 1us), "2024-05-01T08:30:05.000001+00:00"},
      {time_point_cast<system_clock::duration>(base + 120ns),
       "2024-05-01T08:30:05.000000120+00:00"},
      {time_point_cast<system_clock::duration>(sys_days(1970y / January / 1)),
       "1970-01-01T00:00:00+00:00"},
  };
  for (const auto& [moment, text] : cases)
    EXPECT_EQ(format_rfc3339_utc(moment), text);
}

TEST(TrimWhitespace, removes_ascii_and_unicode_white_space_at_both_ends_only) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"   ", ""},
      {" \t\r\n id \n", "id"},
      {"\u3000昵称\u3000", "昵称"},
      {"\u00a0a b\u2003", "a b"},
      {"a\u3000b", "a\u3000b"},
      {"\xff ", "\xff"},
  };
  for (const auto& [text, trimmed] : cases)
    EXPECT_EQ(trim_white_space(text), trimmed) << text;
  EXPECT_TRUE(is_blank(" \u3000\t"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Utf8, accepts_well_formed_text_only) {
  EXPECT_TRUE(is_valid_utf8("http://127.0.0.1:8080"));
  EXPECT_TRUE(is_valid_utf8("桌面宠物 🐱"));
  for (const char* bad : {"\xff", "\xc0\xaf", "\xe4\xb8", "\xed\xa0\x80", "a\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(LowerAscii, changes_only_ascii_letters) {
  EXPECT_EQ(to_lower_ascii("MacOS 桌面"), "macos 桌面");
}

TEST(OutsideJson, refuses_documents_nested_deeper_than_the_limit_without_building_them) {
  const auto nested = [](int depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases{
      {nested(kMaxJsonDepth, '[', ']'), true},
      {nested(kMaxJsonDepth + 1, '[', ']'), false},
      {nested(100000, '[', ']'), false},
      // unclosed: refused on depth before the parser sees the missing ends
      {std::string(100000, '['), false},
      {"{\"a\":" + nested(kMaxJsonDepth, '[', ']') + "}", false},
      {"{\"a\":" + nested(kMaxJsonDepth - 1, '[', ']') + "}", true},
      // brackets inside strings, escaped quotes included, are text, not nesting
      {"{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", true},
      {"{\"a\":", false},
      {"", false},
  };
  for (const auto& [text, accepted] : cases) {
    EXPECT_EQ(!parse_outside_json(text).is_discarded(), accepted) << text.substr(0, 80);
    EXPECT_EQ(!parse_outside_ordered_json(text).is_discarded(), accepted) << text.substr(0, 80);
  }
}

TEST(OutsideJson, keeps_member_order_in_the_ordered_form) {
  const auto value = parse_outside_ordered_json(R"({"z":1,"a":[{"m":2,"b":3}]})");
  EXPECT_EQ(to_json_text(value), R"({"z":1,"a":[{"m":2,"b":3}]})");
}

}  // namespace
}  // namespace purrlo::util
