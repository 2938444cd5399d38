#pragma once

// Reading the AI service's answers, {"status", "msg", "data"} with status 200 as success. Strict
// reading (login and profile) demands all three members and a typed payload; loose reading (every
// other call) looks members up by name or JSON Pointer and treats missing ones as absent.
//
// Includes nlohmann/json: include it from the cloud modules' sources only.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_text.h"
#include "util/result.h"

namespace purrlo::cloud {

inline constexpr std::int64_t kEnvelopeSuccess = 200;
inline constexpr std::int64_t kEnvelopeTokenInvalid = 110002;

// Parses JSON; fails with the parser's own description of what is wrong.
util::Result<nlohmann::json> parse_json(std::string_view body);

template <class Data>
struct StrictEnvelope {
  std::int64_t status = 0;
  std::string msg;
  Data data;
};

// Reads one record out of a JSON value, failing with a text that names the offending member.
template <class Data>
using DataReader = std::function<util::Result<Data>(const nlohmann::json&)>;

// The envelope and its payload, or the reason the answer is not one.
util::Result<StrictEnvelope<nlohmann::json>> read_strict_envelope_members(std::string_view body);

template <class Data>
util::Result<StrictEnvelope<Data>> read_strict_envelope(std::string_view body,
                                                        const DataReader<Data>& read_data) {
  auto envelope = read_strict_envelope_members(body);
  if (!envelope)
    return std::move(envelope).take_error();
  auto data = read_data(envelope->data);
  if (!data)
    return util::fail("data: " + data.error());
  return StrictEnvelope<Data>{envelope->status, std::move(envelope->msg), std::move(*data)};
}

// Loose reading. "status" counts as success only as the integer 200 (200.0 does not).
bool is_success_status(const nlohmann::json& answer);
std::optional<std::int64_t> integer_member(const nlohmann::json& object, std::string_view name);
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view name);
// The value at a JSON Pointer such as "/data/content"; none when absent or the pointer is invalid.
// For plain and member-ordered values alike.
template <class Json>
const Json* value_at(const Json& answer, std::string_view pointer) {
  try {
    const typename Json::json_pointer parsed{std::string(pointer)};
    if (!answer.contains(parsed))
      return nullptr;
    return &answer.at(parsed);
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}
std::optional<std::string> string_at(const nlohmann::json& answer, std::string_view pointer);

// Field readers for strict records: a required member must be present with the right type; an
// optional one may also be null.
util::Result<std::string> required_string(const nlohmann::json& object, std::string_view name);
util::Result<std::int64_t> required_integer(const nlohmann::json& object, std::string_view name);
util::Result<std::optional<std::string>> optional_string(const nlohmann::json& object,
                                                         std::string_view name);
util::Result<std::optional<bool>> optional_boolean(const nlohmann::json& object,
                                                   std::string_view name);

using util::to_json_text;

// Now, in milliseconds since the Unix epoch, as the service's message ids and times count.
inline std::int64_t unix_time_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace purrlo::cloud
