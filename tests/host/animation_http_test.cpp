#include "animation/animation_http.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/rules/bridge_rules.h"

namespace purrlo::animation {
namespace {

TEST(AnimationHttp, not_found_literal_is_the_64_documented_bytes) {
  EXPECT_EQ(kNotFoundResponse.size(), 64u);
  EXPECT_EQ(kNotFoundResponse,
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

struct RequestLineCase {
  std::string line;
  std::string method;
  std::string target;
};

TEST(AnimationHttp, request_line_splits_at_runs_of_white_space) {
  const RequestLineCase cases[] = {
      {"GET /a/b/c HTTP/1.1\r\n", "GET", "/a/b/c"},
      {"  GET\t\t/a/b/c   HTTP/1.1\r\n", "GET", "/a/b/c"},
      {"GET\r\n", "GET", ""},
      {"", "", ""},
      {"\r\n", "", ""},
      {"GET /a/b/c", "GET", "/a/b/c"},
      // U+3000 IDEOGRAPHIC SPACE and U+00A0 are white space too.
      {"GET\xe3\x80\x80/a/b/c\xc2\xa0HTTP/1.1\r\n", "GET", "/a/b/c"},
  };
  for (const auto& item : cases) {
    const auto request = parse_request_line(item.line);
    EXPECT_EQ(request.method, item.method) << item.line;
    EXPECT_EQ(request.target, item.target) << item.line;
  }
}

struct SegmentCase {
  std::string method;
  std::string target;
  std::vector<std::string> segments;  // empty: refused
};

TEST(AnimationHttp, accepted_segments_follow_the_target_rules) {
  const SegmentCase cases[] = {
      {"GET", "/p/v/f.png", {"p", "v", "f.png"}},
      {"HEAD", "/p/v/f.png", {"p", "v", "f.png"}},
      {"GET", "/p/v/frames/idle/0001.png", {"p", "v", "frames", "idle", "0001.png"}},
      {"GET", "////p/v/x", {"p", "v", "x"}},
      {"GET", "p/v/x", {"p", "v", "x"}},
      {"GET", "/A-z_0.9/v/x", {"A-z_0.9", "v", "x"}},
      {"GET", "/p/v", {}},
      {"GET", "/a/b/c/d/e/f", {}},
      {"GET", "/p/v/x/", {}},
      {"GET", "/p//v/x", {}},
      {"GET", "/p/./x", {}},
      {"GET", "/p/../x", {}},
      {"GET", "/p/v/%2e", {}},
      {"GET", "/p/v/x?y", {}},
      {"GET", "/p/v/~x", {}},
      {"GET", "/p/v/x y", {}},
      {"GET", "/p/v/\xc3\xa9", {}},
      {"GET", "", {}},
      {"GET", "///", {}},
      {"POST", "/p/v/x", {}},
      {"get", "/p/v/x", {}},
      {"OPTIONS", "/p/v/x", {}},
      {"", "/p/v/x", {}},
  };
  for (const auto& item : cases) {
    const auto segments = accepted_segments(item.method, item.target);
    if (item.segments.empty()) {
      EXPECT_FALSE(segments.has_value()) << item.method << " " << item.target;
      continue;
    }
    ASSERT_TRUE(segments.has_value()) << item.method << " " << item.target;
    EXPECT_EQ(std::vector<std::string>(segments->begin(), segments->end()), item.segments);
  }
}

TEST(AnimationHttp, decimal_numbers_take_one_plus_and_refuse_overflow) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"+5", 5},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(parse_decimal_u64(text), value) << text;
}

TEST(AnimationHttp, only_two_spellings_open_a_range_line) {
  EXPECT_TRUE(is_range_line("Range: bytes=0-\r\n"));
  EXPECT_TRUE(is_range_line("range: bytes=0-\r\n"));
  EXPECT_TRUE(is_range_line("Range: bytes="));
  EXPECT_FALSE(is_range_line("RANGE: bytes=0-\r\n"));
  EXPECT_FALSE(is_range_line("Range: Bytes=0-\r\n"));
  EXPECT_FALSE(is_range_line("Range:bytes=0-\r\n"));
  EXPECT_FALSE(is_range_line(" Range: bytes=0-\r\n"));
  EXPECT_FALSE(is_range_line("Range: bytes"));
}

struct RangeCase {
  std::string line;
  std::optional<RequestedRange> range;
};

bool operator==(const RequestedRange& left, const RequestedRange& right) {
  return left.start == right.start && left.end == right.end;
}

TEST(AnimationHttp, range_lines_read_as_described) {
  const RangeCase cases[] = {
      {"Range: bytes=0-\r\n", RequestedRange{0, std::nullopt}},
      {"Range: bytes=100-199\r\n", RequestedRange{100, 199}},
      {"Range: bytes=100\r\n", RequestedRange{100, std::nullopt}},
      {"Range: bytes=200-100\r\n", RequestedRange{200, 100}},
      {"Range: bytes=10-x\r\n", RequestedRange{10, std::nullopt}},
      {"Range: bytes=0-1,5-6\r\n", RequestedRange{0, std::nullopt}},
      {"Range: bytes=1-2-3\r\n", RequestedRange{1, 2}},
      {"Range: bytes= \t7-8 \r\n", RequestedRange{7, 8}},
      {"Range: bytes=+7-+8\r\n", RequestedRange{7, 8}},
      {"Range: bytes=-500\r\n", std::nullopt},
      {"Range: bytes=abc-100\r\n", std::nullopt},
      {"Range: bytes=\r\n", std::nullopt},
      {"Range: bytes=", std::nullopt},
      {"Range: bytes=5 -6\r\n", std::nullopt},
  };
  for (const auto& item : cases) {
    const auto range = parse_range_line(item.line);
    EXPECT_EQ(range.has_value(), item.range.has_value()) << item.line;
    if (range && item.range) {
      EXPECT_TRUE(*range == *item.range) << item.line;
    }
  }
}

struct PlanCase {
  std::uint64_t size;
  std::optional<RequestedRange> range;
  bool partial;
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t length;
};

TEST(AnimationHttp, ranges_are_clamped_to_the_file) {
  const PlanCase cases[] = {
      {1000, std::nullopt, false, 0, 999, 1000},
      {1000, RequestedRange{0, std::nullopt}, true, 0, 999, 1000},
      {1000, RequestedRange{100, 199}, true, 100, 199, 100},
      {1000, RequestedRange{900, 5000}, true, 900, 999, 100},
      {1000, RequestedRange{5000, std::nullopt}, true, 999, 999, 1},
      {1000, RequestedRange{5000, 6000}, true, 999, 999, 1},
      {1000, RequestedRange{200, 100}, true, 200, 100, 1},
      {1000, RequestedRange{999, 999}, true, 999, 999, 1},
      {1, std::nullopt, false, 0, 0, 1},
      {0, std::nullopt, false, 0, 0, 0},
      {0, RequestedRange{5, 9}, true, 0, 0, 0},
  };
  for (const auto& item : cases) {
    const auto plan = plan_response(item.size, item.range);
    EXPECT_EQ(plan.partial, item.partial);
    EXPECT_EQ(plan.start, item.start);
    EXPECT_EQ(plan.end, item.end);
    EXPECT_EQ(plan.length, item.length) << item.size;
    EXPECT_EQ(plan.file_size, item.size);
  }
}

TEST(AnimationHttp, content_type_depends_on_a_lower_case_png_ending) {
  EXPECT_EQ(content_type_for("p/v/frames/idle/0001.png"), "image/png");
  EXPECT_EQ(content_type_for(".png"), "image/png");
  EXPECT_EQ(content_type_for("p/v/0001.PNG"), "video/quicktime");
  EXPECT_EQ(content_type_for("p/v/clip.mov"), "video/quicktime");
  EXPECT_EQ(content_type_for("p/v/clip.mp4"), "video/quicktime");
  EXPECT_EQ(content_type_for("png"), "video/quicktime");
}

TEST(AnimationHttp, response_heads_are_byte_exact) {
  EXPECT_EQ(response_head(plan_response(1000, std::nullopt), "image/png", "purrlo://localhost"),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: image/png\r\n"
            "Access-Control-Allow-Origin: purrlo://localhost\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Length: 1000\r\n"
            "Cache-Control: private, max-age=3600\r\n"
            "Connection: close\r\n"
            "\r\n");
  EXPECT_EQ(response_head(plan_response(1000, RequestedRange{100, 199}), "video/quicktime", ""),
            "HTTP/1.1 206 Partial Content\r\n"
            "Content-Type: video/quicktime\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Range: bytes 100-199/1000\r\n"
            "Content-Length: 100\r\n"
            "Cache-Control: private, max-age=3600\r\n"
            "Connection: close\r\n"
            "\r\n");
}

TEST(AnimationHttp, header_lines_split_at_the_first_colon) {
  struct Case {
    std::string_view line;
    std::optional<std::pair<std::string_view, std::string_view>> expected;
  };
  for (const auto& [line, expected] : std::vector<Case>{
           {"Host: 127.0.0.1:47844\r\n", std::pair{"Host", "127.0.0.1:47844"}},
           {"origin:purrlo://localhost\r\n", std::pair{"origin", "purrlo://localhost"}},
           {"X-Empty: \t\r\n", std::pair{"X-Empty", ""}},
           {"Host : 127.0.0.1:47844\r\n", std::nullopt},
           {": value\r\n", std::nullopt},
           {"no colon\r\n", std::nullopt},
       }) {
    const auto split = split_header_line(line);
    ASSERT_EQ(split.has_value(), expected.has_value()) << line;
    if (split) {
      EXPECT_EQ(split->name, expected->first);
      EXPECT_EQ(split->value, expected->second);
    }
  }
  EXPECT_TRUE(header_name_is("HOST", "host"));
  EXPECT_TRUE(header_name_is("Origin", "origin"));
  EXPECT_FALSE(header_name_is("Hostname", "host"));
}

TEST(AnimationHttp, only_loopback_names_of_this_port_are_a_host) {
  struct Case {
    std::string_view value;
    bool loopback;
  };
  for (const auto& [value, loopback] : std::vector<Case>{
           {"127.0.0.1:47844", true},
           {"localhost:47844", true},
           {"LocalHost:47844", true},
           {"127.0.0.1:47843", false},
           {"127.0.0.1", false},
           {"localhost", false},
           {"127.0.0.1:047844", false},
           {"evil.example:47844", false},
           {"localhost.evil.example:47844", false},
           {"127.0.0.2:47844", false},
           {"[::1]:47844", false},
           {"", false},
       })
    EXPECT_EQ(is_loopback_host(value, 47844), loopback) << value;
}

TEST(AnimationHttp, the_allowed_origin_is_the_one_the_pages_are_served_from) {
  EXPECT_EQ(std::string(kAppPageOrigin) + "/", platform::kAppOrigin);
}

TEST(AnimationHttp, only_the_app_page_origin_is_allowed) {
  EXPECT_EQ(allowed_origin_for("purrlo://localhost"), "purrlo://localhost");
  for (const std::string_view other :
       {"", "null", "*", "https://evil.example", "purrlo://localhost/", "purrlo://evil",
        "PURRLO://LOCALHOST", "http://127.0.0.1:47844"})
    EXPECT_EQ(allowed_origin_for(other), "") << other;
}

}  // namespace
}  // namespace purrlo::animation
