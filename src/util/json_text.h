#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace purrlo::util {

// Compact JSON text for a request body, an answer or a file: ascending member order for plain
// objects, insertion order for ordered ones, invalid UTF-8 replaced rather than thrown.
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

// Deepest nesting of arrays and objects accepted from outside the process. Every format here
// needs fewer than ten levels; copying, comparing or writing a parsed value recurses once per level,
// so a document nested 100 000 deep would overflow the stack long after it parsed.
inline constexpr int kMaxJsonDepth = 64;

// Whether the arrays and objects in text nest no deeper than max_depth (brackets inside strings
// do not count). Linear, allocates nothing; says nothing about whether the text is valid JSON.
bool json_nesting_within(std::string_view text, int max_depth = kMaxJsonDepth);

// Parses a document from outside (service answers, manifests, files, pages' messages). Invalid
// text and text nested deeper than kMaxJsonDepth both give a discarded value (is_discarded()),
// without building anything deep.
nlohmann::json parse_outside_json(std::string_view text);
nlohmann::ordered_json parse_outside_ordered_json(std::string_view text);

}  // namespace purrlo::util
