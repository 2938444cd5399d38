#pragma once

// The HTTP rules of the local animation server, as pure functions: what a request line and its
// header lines mean, and the exact bytes of the answer's head. The server module does the I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace purrlo::animation {

// The origin of the app's own pages (the page scheme's). Only they may read what is served: a
// website in the user's browser can reach the loopback too, and must not read the user's pet.
inline constexpr std::string_view kAppPageOrigin = "purrlo://localhost";

// Sent for every refused request and every file that cannot be served; 64 bytes, nothing else.
inline constexpr std::string_view kNotFoundResponse =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct RequestLine {
  std::string_view method;  // empty when the line has no first token
  std::string_view target;  // empty when the line has no second token
};

// Splits a request line (valid UTF-8) at runs of white space; the protocol version is not read.
RequestLine parse_request_line(std::string_view line);

std::string_view strip_leading_slashes(std::string_view target);

// The file a request names, as path segments below the store root, or nothing when it must be
// answered with the not-found literal: only GET and HEAD, 3 to 5 segments, each made of ASCII
// letters, digits, "-", "." and "_", and none of them "." or "..".
std::optional<std::vector<std::string_view>> accepted_segments(std::string_view method,
                                                               std::string_view target);

struct RequestedRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;  // none: to the end of the file
};

// A decimal unsigned 64-bit number with at most one leading "+"; nothing for anything else,
// including overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

struct HeaderLine {
  std::string_view name;
  std::string_view value;  // white space around it removed
};

// "Name: value" with its line end; nothing for a line without a colon or with a blank before it.
std::optional<HeaderLine> split_header_line(std::string_view line);

// Whether a header name is `expected`, ignoring ASCII case.
bool header_name_is(std::string_view name, std::string_view expected);

// Whether a Host value names this server by its loopback name: "127.0.0.1:<port>" or
// "localhost:<port>" (the name in any case). Anything else reached the port through another name,
// as a website does after pointing its own name at 127.0.0.1.
bool is_loopback_host(std::string_view value, std::uint16_t port);

// The Access-Control-Allow-Origin value for a request's Origin: the app's page origin when that is
// the one asking, else nothing.
std::string_view allowed_origin_for(std::string_view request_origin);

// Only "Range: bytes=" and "range: bytes=" open a range line; other spellings are ordinary headers.
bool is_range_line(std::string_view header_line);

// What a range line (CR LF included) asks for. Nothing means "no range": a missing or invalid
// start, which also covers suffix ranges. An invalid end makes the range open-ended, which is
// what a list of ranges turns into.
std::optional<RequestedRange> parse_range_line(std::string_view header_line);

struct ResponsePlan {
  bool partial = false;      // 206 instead of 200
  std::uint64_t start = 0;   // first byte sent
  std::uint64_t end = 0;     // inclusive; may lie below start, then one byte is sent
  std::uint64_t length = 0;  // the exact body size
  std::uint64_t file_size = 0;
};

// Clamps the requested range to the file. There is no 416: a start beyond the file is pulled back
// to the last byte, an end beyond it to the last byte.
ResponsePlan plan_response(std::uint64_t file_size, const std::optional<RequestedRange>& range);

// "image/png" for a target (leading slashes removed) ending in ".png", else "video/quicktime".
std::string_view content_type_for(std::string_view target_without_slashes);

// Carries "Access-Control-Allow-Origin: <allowed_origin>" in the third line when one is given;
// without one that line is left out.
std::string response_head(const ResponsePlan& plan, std::string_view content_type,
                          std::string_view allowed_origin);

}  // namespace purrlo::animation
