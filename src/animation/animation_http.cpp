#include "animation/animation_http.h"

#include <fmt/format.h>

#include <string>

#include "cloud/http.h"
#include "util/utf8.h"

namespace purrlo::animation {

namespace {

constexpr std::string_view kRangePrefix = "Range: bytes=";
constexpr std::string_view kLowerRangePrefix = "range: bytes=";

char ascii_lower(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                              : character;
}

bool is_segment_character(char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
         (character >= '0' && character <= '9') || character == '-' || character == '.' ||
         character == '_';
}

bool is_acceptable_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..")
    return false;
  for (const char character : segment)
    if (!is_segment_character(character))
      return false;
  return true;
}

// The next token at or after `position`, skipping white space before it.
std::string_view next_token(std::string_view line, std::size_t& position) {
  while (position < line.size()) {
    const std::size_t blank = util::white_space_length_at(line, position);
    if (blank == 0)
      break;
    position += blank;
  }
  const std::size_t start = position;
  while (position < line.size() && util::white_space_length_at(line, position) == 0)
    ++position;
  return line.substr(start, position - start);
}

}  // namespace

RequestLine parse_request_line(std::string_view line) {
  std::size_t position = 0;
  RequestLine request;
  request.method = next_token(line, position);
  request.target = next_token(line, position);
  return request;
}

std::string_view strip_leading_slashes(std::string_view target) {
  const std::size_t first = target.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view{} : target.substr(first);
}

std::optional<std::vector<std::string_view>> accepted_segments(std::string_view method,
                                                               std::string_view target) {
  if (method != "GET" && method != "HEAD")
    return std::nullopt;
  std::string_view rest = strip_leading_slashes(target);
  std::vector<std::string_view> segments;
  while (true) {
    const std::size_t slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (segments.size() > 5)
      return std::nullopt;
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  if (segments.size() < 3)
    return std::nullopt;
  for (const auto segment : segments)
    if (!is_acceptable_segment(segment))
      return std::nullopt;
  return segments;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char character : text) {
    if (character < '0' || character > '9')
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(character - '0');
    if (value > (UINT64_MAX - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<HeaderLine> split_header_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  if (name.back() == ' ' || name.back() == '\t')
    return std::nullopt;
  return HeaderLine{name, util::trim_white_space(line.substr(colon + 1))};
}

bool header_name_is(std::string_view name, std::string_view expected) {
  if (name.size() != expected.size())
    return false;
  for (std::size_t index = 0; index < name.size(); ++index)
    if (ascii_lower(name[index]) != ascii_lower(expected[index]))
      return false;
  return true;
}

bool is_loopback_host(std::string_view value, std::uint16_t port) {
  const std::size_t colon = value.rfind(':');
  if (colon == std::string_view::npos || value.substr(colon + 1) != std::to_string(port))
    return false;
  const std::string_view name = value.substr(0, colon);
  return name == "127.0.0.1" || header_name_is(name, "localhost");
}

std::string_view allowed_origin_for(std::string_view request_origin) {
  return request_origin == kAppPageOrigin ? kAppPageOrigin : std::string_view{};
}

bool is_range_line(std::string_view header_line) {
  return header_line.starts_with(kRangePrefix) || header_line.starts_with(kLowerRangePrefix);
}

std::optional<RequestedRange> parse_range_line(std::string_view header_line) {
  const std::string_view value = util::trim_white_space(header_line.substr(kRangePrefix.size()));
  const std::size_t dash = value.find('-');
  const auto start = parse_decimal_u64(value.substr(0, dash));
  if (!start)
    return std::nullopt;
  RequestedRange range{*start, std::nullopt};
  if (dash != std::string_view::npos) {
    std::string_view second = value.substr(dash + 1);
    second = second.substr(0, second.find('-'));
    range.end = parse_decimal_u64(second);
  }
  return range;
}

ResponsePlan plan_response(std::uint64_t file_size, const std::optional<RequestedRange>& range) {
  const std::uint64_t last = file_size == 0 ? 0 : file_size - 1;
  ResponsePlan plan;
  plan.file_size = file_size;
  plan.partial = range.has_value();
  plan.start = range ? std::min(range->start, last) : 0;
  plan.end = range && range->end && *range->end <= last ? *range->end : last;
  if (file_size == 0)
    plan.length = 0;
  else
    plan.length = plan.end >= plan.start ? plan.end - plan.start + 1 : 1;
  return plan;
}

std::string_view content_type_for(std::string_view target_without_slashes) {
  return target_without_slashes.ends_with(".png") ? "image/png" : "video/quicktime";
}

std::string response_head(const ResponsePlan& plan, std::string_view content_type,
                          std::string_view allowed_origin) {
  std::string head = fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\n",
                                 cloud::http::status_text(plan.partial ? 206 : 200), content_type);
  if (!allowed_origin.empty())
    head += fmt::format("Access-Control-Allow-Origin: {}\r\n", allowed_origin);
  head += "Accept-Ranges: bytes\r\n";
  if (plan.partial)
    head += fmt::format("Content-Range: bytes {}-{}/{}\r\n", plan.start, plan.end, plan.file_size);
  head += fmt::format(
      "Content-Length: {}\r\nCache-Control: private, max-age=3600\r\nConnection: close\r\n\r\n",
      plan.length);
  return head;
}

}  // namespace purrlo::animation
