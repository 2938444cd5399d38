#pragma once

// The command boundary between the pages and the host. Every command a page can invoke is one row
// of `command_table()`: its name, its arguments in reading order, the thread it runs on and its
// handler. Adding a command is one row plus the handler in its owner module.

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

#include "host/managed_states.h"
#include "util/result.h"

namespace purrlo::platform {
class Toolkit;
}

namespace purrlo::host {

class MotionQueue;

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

// Arguments as the dispatcher read and checked them; absent optional arguments hold nothing.
class Arguments {
 public:
  using Value =
      std::variant<std::monostate, std::string, double, std::int64_t, std::uint64_t, bool>;

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

  const std::string& text(std::string_view key) const { return std::get<std::string>(at(key)); }
  double f64(std::string_view key) const { return std::get<double>(at(key)); }
  std::int32_t i32(std::string_view key) const {
    return static_cast<std::int32_t>(std::get<std::int64_t>(at(key)));
  }
  std::uint32_t u32(std::string_view key) const {
    return static_cast<std::uint32_t>(std::get<std::uint64_t>(at(key)));
  }
  std::uint64_t u64(std::string_view key) const { return std::get<std::uint64_t>(at(key)); }
  bool boolean(std::string_view key) const { return std::get<bool>(at(key)); }

  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<std::uint64_t> optional_u64(std::string_view key) const;

 private:
  const Value& at(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

using JsonText = std::string;

inline JsonText json_null() {
  return "null";
}
inline JsonText json_bool(bool value) {
  return value ? "true" : "false";
}

// Answers one call exactly once: later answers are dropped, and when the last copy goes away
// unanswered the call is rejected, so a page never waits for ever. Copies share one answer. Any
// thread.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string value_or_message)>;

  explicit Responder(Sink sink, std::string command = {});

  void operator()(util::Result<JsonText> answer);
  void operator()(util::Status status);
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// What a command receives besides its arguments: the application (toolkit), the managed states,
// the motion queue of the pet window and the label of the calling window.
struct CommandContext {
  platform::Toolkit& toolkit;
  ManagedStates states;
  MotionQueue& motions;
  std::string caller_label;
};

using Handler = void (*)(CommandContext& context, const Arguments& args, Responder respond);

struct CommandRow {
  std::string_view name;
  std::vector<ArgumentRule> args;
  RunsOn runs_on;
  Handler handler;
};

// The commands of the system, and the toolkit's own window and application operations that the
// pages' bridge module uses (their names start with "toolkit:").
std::span<const CommandRow> command_table();

}  // namespace purrlo::host
