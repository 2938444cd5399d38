#pragma once

// The one way an answer or an event payload becomes JSON text: a record gives its members through
// `to_json(nlohmann::ordered_json&, const Record&)` beside its declaration (members in the order
// the pages document), and `answer_json` writes it compactly, invalid UTF-8 replaced rather than
// thrown.

#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>

#include "bridge/command.h"
#include "util/json_text.h"

namespace purrlo::bridge {

// An answer already written as JSON text (a large list built in one buffer, say).
struct WrittenJson {
  JsonText text;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
JsonText answer_json(const T& value) {
  if constexpr (std::is_same_v<T, WrittenJson>) {
    return value.text;
  } else if constexpr (IsOptional<T>::value) {
    return value ? answer_json(*value) : json_null();
  } else {
    const nlohmann::ordered_json json = value;
    return util::to_json_text(json);
  }
}

}  // namespace purrlo::bridge
