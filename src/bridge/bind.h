#pragma once

// Builds a command row from a handler's signature, the way web-view bindings decode arguments
// from a bound function: each parameter after the context is one argument, its C++ type gives the
// argument's type (std::optional for optional ones), and its key is given once, in the row.
//
//   util::Result<WindowDockResult> dock(const Context&, std::int32_t width, std::int32_t height);
//   bridge::command<&dock>("dock_pet_to_nearest_window", RunsOn::Main, context, "visualWidth",
//                          "visualHeight")
//
// A `const Caller&` parameter receives the calling window and a `Responder` parameter the answer
// (for handlers that answer later); neither takes a key. Handlers without a Responder answer with
// what they return: a `util::Status`, a `util::Result<T>` or a plain value, written as JSON by
// `answer_json`. Include this header only from the files that build rows.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/answer_json.h"
#include "bridge/command.h"

namespace purrlo::bridge {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<util::Result<T>> : std::true_type {};

// Answers a call with what a handler produced: a `util::Status`, a `util::Result<T>` or a value.
template <class R>
void respond_with(const Responder& respond, R&& result) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<Plain, util::Status>) {
    respond(std::forward<R>(result));
  } else if constexpr (IsResult<Plain>::value) {
    if (!result.ok())
      respond(util::Status(std::move(result).take_error()));
    else
      respond(util::Result<JsonText>(answer_json(*result)));
  } else {
    respond(util::Result<JsonText>(answer_json(result)));
  }
}

namespace binding {

template <class T>
struct ArgTraits;
template <>
struct ArgTraits<std::string> {
  static constexpr ArgType type = ArgType::Text;
  static constexpr bool optional = false;
};
template <>
struct ArgTraits<double> {
  static constexpr ArgType type = ArgType::F64;
  static constexpr bool optional = false;
};
template <>
struct ArgTraits<std::int32_t> {
  static constexpr ArgType type = ArgType::I32;
  static constexpr bool optional = false;
};
template <>
struct ArgTraits<std::uint32_t> {
  static constexpr ArgType type = ArgType::U32;
  static constexpr bool optional = false;
};
template <>
struct ArgTraits<std::uint64_t> {
  static constexpr ArgType type = ArgType::U64;
  static constexpr bool optional = false;
};
template <>
struct ArgTraits<bool> {
  static constexpr ArgType type = ArgType::Bool;
  static constexpr bool optional = false;
};
template <class T>
struct ArgTraits<std::optional<T>> {
  static constexpr ArgType type = ArgTraits<T>::type;
  static constexpr bool optional = true;
};

template <class P>
using Bare = std::remove_cvref_t<P>;

template <class P>
inline constexpr bool kInjected =
    std::is_same_v<Bare<P>, Caller> || std::is_same_v<Bare<P>, Responder>;

template <class P>
inline constexpr bool kIsResponder = std::is_same_v<Bare<P>, Responder>;

template <class F>
struct Signature;
template <class R, class Context, class... Params>
struct Signature<R (*)(Context, Params...)> {
  using Result = R;
  using ContextType = Bare<Context>;
  using Parameters = std::tuple<Params...>;
  static constexpr std::size_t kKeys = (std::size_t{0} + ... + (kInjected<Params> ? 0 : 1));
  static constexpr bool kAnswersItself = (false || ... || kIsResponder<Params>);
};

// Which argument of the row fills the parameter at each position.
template <class... Params>
constexpr std::array<std::size_t, sizeof...(Params) + 1> key_indices() {
  std::array<std::size_t, sizeof...(Params) + 1> indices{};
  constexpr bool injected[] = {kInjected<Params>..., false};
  std::size_t next = 0;
  for (std::size_t i = 0; i < sizeof...(Params); ++i) {
    indices[i] = next;
    if (!injected[i])
      ++next;
  }
  return indices;
}

// The argument value the dispatcher checked against this parameter's rule.
template <class T>
T decode(const Arguments::Value& value) {
  if constexpr (ArgTraits<T>::optional) {
    if (std::holds_alternative<std::monostate>(value))
      return std::nullopt;
    return decode<typename T::value_type>(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::get<std::string>(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return std::get<double>(value);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<std::int32_t>(std::get<std::int64_t>(value));
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return static_cast<std::uint32_t>(std::get<std::uint64_t>(value));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return std::get<std::uint64_t>(value);
  } else {
    static_assert(std::is_same_v<T, bool>);
    return std::get<bool>(value);
  }
}

template <class P>
decltype(auto) parameter(std::size_t key_index, const Caller& caller, const Arguments& args,
                         const Responder& respond) {
  if constexpr (std::is_same_v<Bare<P>, Caller>)
    return (caller);
  else if constexpr (std::is_same_v<Bare<P>, Responder>)
    return Responder(respond);
  else
    return decode<Bare<P>>(args.at(key_index));
}

template <auto Function, class Context, class... Params, std::size_t... I>
void call(const Context& context, const Caller& caller, const Arguments& args, Responder respond,
          std::tuple<Params...>*, std::index_sequence<I...>) {
  constexpr auto indices = key_indices<Params...>();
  using Result = typename Signature<decltype(Function)>::Result;
  if constexpr (std::is_void_v<Result>) {
    Function(context, parameter<Params>(indices[I], caller, args, respond)...);
    if constexpr (!Signature<decltype(Function)>::kAnswersItself)
      respond(util::Status{});
  } else {
    respond_with(respond,
                 Function(context, parameter<Params>(indices[I], caller, args, respond)...));
  }
}

template <class... Params, class... Keys>
std::vector<ArgumentRule> rules(std::tuple<Params...>*, const Keys&... keys) {
  const std::array<std::string_view, sizeof...(Keys)> names{std::string_view(keys)...};
  std::vector<ArgumentRule> rules;
  std::size_t next = 0;
  [[maybe_unused]] auto add = [&]<class P>() {
    if constexpr (!kInjected<P>) {
      rules.push_back({names[next], ArgTraits<Bare<P>>::type, ArgTraits<Bare<P>>::optional});
      ++next;
    }
  };
  (add.template operator()<Params>(), ...);
  return rules;
}

}  // namespace binding

// One row: `Function` bound to a copy of `context` (a small bundle of references the handler
// needs), with one key per argument parameter in order.
template <auto Function, class Context, class... Keys>
CommandRow command(std::string_view name, RunsOn runs_on, Context context, const Keys&... keys) {
  using Signature = binding::Signature<decltype(Function)>;
  static_assert(std::is_same_v<typename Signature::ContextType, Context>,
                "the handler's first parameter is the context the row is bound to");
  static_assert(sizeof...(Keys) == Signature::kKeys,
                "one key for each argument parameter of the handler");
  using Parameters = typename Signature::Parameters;
  return CommandRow{name, binding::rules(static_cast<Parameters*>(nullptr), keys...), runs_on,
                    [context = std::move(context)](const Caller& caller, const Arguments& args,
                                                   Responder respond) {
                      binding::call<Function>(
                          context, caller, args, std::move(respond),
                          static_cast<Parameters*>(nullptr),
                          std::make_index_sequence<std::tuple_size_v<Parameters>>{});
                    }};
}

}  // namespace purrlo::bridge
