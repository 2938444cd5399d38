#include "bridge/command.h"
#include "util/json_text.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace purrlo::bridge {

namespace {

using nlohmann::json;

const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "文本";
    case ArgType::F64:
      return "数字";
    case ArgType::I32:
      return "32 位整数";
    case ArgType::U32:
      return "32 位无符号整数";
    case ArgType::U64:
      return "64 位无符号整数";
    case ArgType::Bool:
      return "布尔值";
  }
  return "";
}

// The integral value of a JSON number, if it has one (12 and 12.0 do, 12.5 does not).
std::optional<double> integral_value(const json& value) {
  if (!value.is_number())
    return std::nullopt;
  if (value.is_number_unsigned())
    return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer())
    return static_cast<double>(value.get<std::int64_t>());
  const double number = value.get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number)
    return std::nullopt;
  return number;
}

std::optional<Arguments::Value> convert(const json& value, ArgType type) {
  switch (type) {
    case ArgType::Text:
      if (value.is_string())
        return value.get<std::string>();
      return std::nullopt;
    case ArgType::F64:
      if (value.is_number())
        return value.get<double>();
      return std::nullopt;
    case ArgType::Bool:
      if (value.is_boolean())
        return value.get<bool>();
      return std::nullopt;
    case ArgType::I32: {
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max())
          return std::nullopt;
        return number;
      }
      const auto number = integral_value(value);
      if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
          *number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
      return static_cast<std::int64_t>(*number);
    }
    case ArgType::U32:
    case ArgType::U64: {
      const double limit = type == ArgType::U32 ? 4294967295.0 : 18446744073709551615.0;
      if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (type == ArgType::U32 && number > 4294967295u)
          return std::nullopt;
        return number;
      }
      const auto number = integral_value(value);
      if (!number || *number < 0 || *number >= limit + (type == ArgType::U32 ? 1.0 : 0.0))
        return std::nullopt;
      return static_cast<std::uint64_t>(*number);
    }
  }
  return std::nullopt;
}

}  // namespace

const Arguments::Value* Arguments::find(std::string_view key) const {
  for (const auto& [name, value] : values_)
    if (name == key)
      return &value;
  return nullptr;
}

std::optional<std::string> Arguments::optional_text(std::string_view key) const {
  const auto* value = find(key);
  if (const auto* text = value ? std::get_if<std::string>(value) : nullptr)
    return *text;
  return std::nullopt;
}

std::optional<std::uint64_t> Arguments::optional_u64(std::string_view key) const {
  const auto* value = find(key);
  if (const auto* number = value ? std::get_if<std::uint64_t>(value) : nullptr)
    return *number;
  return std::nullopt;
}

std::optional<std::int64_t> Arguments::optional_integer(std::string_view key) const {
  const auto* value = find(key);
  if (const auto* number = value ? std::get_if<std::int64_t>(value) : nullptr)
    return *number;
  return std::nullopt;
}

util::Result<Arguments> read_arguments(const CommandRow& command, std::string_view args_json) {
  json object = util::parse_outside_json(args_json.empty() ? std::string_view("{}") : args_json);
  if (object.is_null())
    object = json::object();  // a page may send no arguments at all
  if (!object.is_object())
    return util::fail(fmt::format("命令 {} 的参数必须是一个对象", command.name));
  Arguments arguments;
  for (const auto& definition : command.args) {
    const auto found = object.find(std::string(definition.key));
    if (found == object.end() || found->is_null()) {
      if (definition.optional) {
        arguments.add(definition.key, std::monostate{});
        continue;
      }
      if (found == object.end())
        return util::fail(fmt::format("命令 {} 缺少参数 {}", command.name, definition.key));
      return util::fail(fmt::format("命令 {} 的参数 {} 不能为 null", command.name, definition.key));
    }
    auto value = convert(*found, definition.type);
    if (!value)
      return util::fail(fmt::format("命令 {} 的参数 {} 应为{}", command.name, definition.key,
                                    type_name(definition.type)));
    arguments.add(definition.key, std::move(*value));
  }
  return arguments;
}

}  // namespace purrlo::bridge
