#include "app/command_line.h"

namespace purrlo::app {

namespace {

// The status of a usage error, as most command-line programs use it.
constexpr int kUsageError = 2;

std::string usage(const BuildSettings& settings) {
  return "Usage: purrlo [--help | --version]\n"
         "Starts the " +
         std::string(settings.product_name) +
         " desktop pet, or brings the one already running forward.\n"
         "\n"
         "  -h, --help     print this text and exit\n"
         "  -V, --version  print the version and exit\n"
         "\n"
         "To quit, choose 退出 in the tray icon's menu or in the pet's right-click menu (the\n"
         "only one where there is no tray), or press Ctrl-C in the terminal that started it.\n";
}

}  // namespace

CommandLineAction read_command_line(std::span<const std::string_view> arguments,
                                    const BuildSettings& settings) {
  if (arguments.empty())
    return {};
  const std::string_view first = arguments.front();
  if (arguments.size() == 1 && (first == "--help" || first == "-h"))
    return {CommandLineAction::Kind::print, usage(settings), 0};
  if (arguments.size() == 1 && (first == "--version" || first == "-V"))
    return {CommandLineAction::Kind::print,
            std::string(settings.product_name) + " " + std::string(settings.version) + "\n", 0};
  std::string problem;
  if (first == "--help" || first == "-h" || first == "--version" || first == "-V")
    problem = "unexpected argument '" + std::string(arguments[1]) + "'";
  else if (first.starts_with("-"))
    problem = "unknown option '" + std::string(first) + "'";
  else
    problem = "unexpected argument '" + std::string(first) + "'";
  return {CommandLineAction::Kind::fail,
          "purrlo: " + problem + "\nTry 'purrlo --help' for more information.\n", kUsageError};
}

}  // namespace purrlo::app
