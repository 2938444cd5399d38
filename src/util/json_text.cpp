#include "util/json_text.h"

#include <nlohmann/json.hpp>

namespace purrlo::util {

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool json_nesting_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth)
          return false;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

namespace {

template <typename Json>
Json parse_outside(std::string_view text) {
  if (!json_nesting_within(text))
    return Json(nlohmann::detail::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace

nlohmann::json parse_outside_json(std::string_view text) {
  return parse_outside<nlohmann::json>(text);
}

nlohmann::ordered_json parse_outside_ordered_json(std::string_view text) {
  return parse_outside<nlohmann::ordered_json>(text);
}

}  // namespace purrlo::util
