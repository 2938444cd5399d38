#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace purrlo::util {

// Compact JSON text for a request body, an answer or a file: ascending member order for plain
// objects, insertion order for ordered ones, invalid UTF-8 replaced rather than thrown.
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

}  // namespace purrlo::util
