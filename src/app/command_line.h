#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/build_settings.h"

namespace purrlo::app {

// What the program's arguments ask for: start the pet, or print a text and end at once (before
// any display, window or single-instance check).
struct CommandLineAction {
  enum class Kind { start, print, fail };
  Kind kind = Kind::start;
  // Standard output for `print`, standard error for `fail`.
  std::string text;
  int exit_status = 0;
};

// The arguments after the program's name.
CommandLineAction read_command_line(std::span<const std::string_view> arguments,
                                    const BuildSettings& settings);

}  // namespace purrlo::app
