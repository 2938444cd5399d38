#include "cloud/envelope.h"

#include <fmt/format.h>
#include <limits>

#include "util/json_text.h"

namespace purrlo::cloud {

namespace {

std::string parser_text(const nlohmann::json::exception& error) {
  // Drop the library's "[json.exception.parse_error.101] " tag; the rest reads well on its own.
  std::string text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string::npos)
      text.erase(0, end + 2);
  }
  return text;
}

std::string type_name(const nlohmann::json& value) {
  if (value.is_number_integer())
    return "integer";
  if (value.is_number_float())
    return "number";
  return value.type_name();
}

util::Error wrong_type(std::string_view name, std::string_view expected,
                       const nlohmann::json& value) {
  return util::fail("invalid type for \"" + std::string(name) + "\": " + type_name(value) +
                    ", expected " + std::string(expected));
}

util::Error missing(std::string_view name) {
  return util::fail("missing member \"" + std::string(name) + "\"");
}

std::optional<std::int64_t> as_int64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer())
    return value.get<std::int64_t>();
  return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object())
    return nullptr;
  const auto found = object.find(std::string(name));
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

util::Result<nlohmann::json> parse_json(std::string_view body) {
  if (!util::json_nesting_within(body))
    return util::fail(fmt::format("nested deeper than {} levels", util::kMaxJsonDepth));
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    return util::fail(parser_text(error));
  }
}

util::Result<StrictEnvelope<nlohmann::json>> read_strict_envelope_members(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed)
    return std::move(parsed).take_error();
  const nlohmann::json& answer = *parsed;
  if (!answer.is_object())
    return util::fail("expected an object, found " + type_name(answer));
  auto status = required_integer(answer, "status");
  if (!status)
    return std::move(status).take_error();
  auto msg = required_string(answer, "msg");
  if (!msg)
    return std::move(msg).take_error();
  const auto* data = member(answer, "data");
  if (data == nullptr)
    return missing("data");
  return StrictEnvelope<nlohmann::json>{*status, std::move(*msg), *data};
}

bool is_success_status(const nlohmann::json& answer) {
  return integer_member(answer, "status") == kEnvelopeSuccess;
}

std::optional<std::int64_t> integer_member(const nlohmann::json& object, std::string_view name) {
  const auto* value = member(object, name);
  return value ? as_int64(*value) : std::nullopt;
}

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view name) {
  const auto* value = member(object, name);
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> string_at(const nlohmann::json& answer, std::string_view pointer) {
  const auto* value = value_at(answer, pointer);
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return value->get<std::string>();
}

util::Result<std::string> required_string(const nlohmann::json& object, std::string_view name) {
  const auto* value = member(object, name);
  if (value == nullptr)
    return missing(name);
  if (!value->is_string())
    return wrong_type(name, "string", *value);
  return value->get<std::string>();
}

util::Result<std::int64_t> required_integer(const nlohmann::json& object, std::string_view name) {
  const auto* value = member(object, name);
  if (value == nullptr)
    return missing(name);
  auto number = as_int64(*value);
  if (!number)
    return wrong_type(name, "a 64-bit integer", *value);
  return *number;
}

util::Result<std::optional<std::string>> optional_string(const nlohmann::json& object,
                                                         std::string_view name) {
  const auto* value = member(object, name);
  if (value == nullptr || value->is_null())
    return std::optional<std::string>();
  if (!value->is_string())
    return wrong_type(name, "string", *value);
  return std::optional<std::string>(value->get<std::string>());
}

util::Result<std::optional<bool>> optional_boolean(const nlohmann::json& object,
                                                   std::string_view name) {
  const auto* value = member(object, name);
  if (value == nullptr || value->is_null())
    return std::optional<bool>();
  if (!value->is_boolean())
    return wrong_type(name, "boolean", *value);
  return std::optional<bool>(value->get<bool>());
}

}  // namespace purrlo::cloud
