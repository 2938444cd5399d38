#pragma once

// The command boundary between the pages and the host. Every command a page can invoke is one
// row: its name, its arguments in reading order, the thread it runs on and its handler. Feature
// folders build their rows with `bridge::command` (bind.h), which derives the argument types from
// the handler's signature, so a key is written once, beside the parameter it fills.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace purrlo::bridge {

enum class ArgType { Text, F64, I32, U32, U64, Bool };

struct ArgumentRule {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

enum class RunsOn {
  Main,    // on the event-loop thread, inside the call (it may answer later, from a timer)
  Worker,  // on a blocking worker; the event loop goes on at once
};

// Arguments as the dispatcher read and checked them, in the row's order; absent optional
// arguments hold nothing.
class Arguments {
 public:
  using Value =
      std::variant<std::monostate, std::string, double, std::int64_t, std::uint64_t, bool>;

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

  // The value read for the row's argument at `index`.
  const Value& at(std::size_t index) const { return values_.at(index).second; }
  std::size_t size() const { return values_.size(); }

  // By key, for tests and the few callers that read a row they did not bind. A key that was not
  // read answers nothing.
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<std::uint64_t> optional_u64(std::string_view key) const;
  std::optional<std::int64_t> optional_integer(std::string_view key) const;

 private:
  const Value* find(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

using JsonText = std::string;

inline JsonText json_null() {
  return "null";
}

// Answers one call exactly once: later answers are dropped, and when the last copy goes away
// unanswered the call is rejected, so a page never waits for ever. Copies share one answer. Any
// thread.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string value_or_message)>;

  explicit Responder(Sink sink, std::string command = {});

  void operator()(util::Result<JsonText> answer) const;
  void operator()(util::Status status) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Who made the call: the label of the calling window.
struct Caller {
  std::string window_label;
};

using Handler = std::function<void(const Caller& caller, const Arguments& args, Responder respond)>;

struct CommandRow {
  std::string_view name;
  std::vector<ArgumentRule> args;
  RunsOn runs_on;
  Handler handler;
};

// Reads a call's arguments in the row's order; the first missing, null or mistyped required
// argument rejects the call with a message naming the command and the key. Extra keys are ignored.
util::Result<Arguments> read_arguments(const CommandRow& command, std::string_view args_json);

// The table as the pages must see it: names, keys, types, optionality and thread, as JSON text
// with one command per line, sorted by name. Events are listed by name.
std::string describe_commands(std::span<const CommandRow> rows,
                              std::span<const std::string_view> events);

}  // namespace purrlo::bridge
