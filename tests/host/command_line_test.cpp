#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace purrlo::app {
namespace {

const BuildSettings kSettings{
    .application_id = "example.purrlo.desktop", .product_name = "Purrlo", .version = "9.8.7"};

CommandLineAction read(std::vector<std::string_view> arguments) {
  return read_command_line(arguments, kSettings);
}

TEST(CommandLine, without_arguments_starts_the_pet) {
  const auto action = read({});
  EXPECT_EQ(action.kind, CommandLineAction::Kind::start);
  EXPECT_EQ(action.exit_status, 0);
}

TEST(CommandLine, version_and_help_print_their_text_and_end_with_status_zero) {
  for (std::string_view option : {"--version", "-V"}) {
    const auto action = read({option});
    EXPECT_EQ(action.kind, CommandLineAction::Kind::print) << option;
    EXPECT_EQ(action.text, "Purrlo 9.8.7\n") << option;
    EXPECT_EQ(action.exit_status, 0) << option;
  }
  for (std::string_view option : {"--help", "-h"}) {
    const auto action = read({option});
    EXPECT_EQ(action.kind, CommandLineAction::Kind::print) << option;
    EXPECT_TRUE(action.text.starts_with("Usage: purrlo [--help | --version]\n")) << action.text;
    for (std::string_view mentioned : {"--version", "--help", "退出", "Ctrl-C"})
      EXPECT_NE(action.text.find(mentioned), std::string::npos) << mentioned;
    EXPECT_EQ(action.exit_status, 0) << option;
  }
}

TEST(CommandLine, anything_else_is_a_usage_error_that_names_it) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string_view problem;
  };
  const Case cases[] = {
      {{"--verbose"}, "unknown option '--verbose'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--versions"}, "unknown option '--versions'"},
      {{"--version=1"}, "unknown option '--version=1'"},
      {{"file.txt"}, "unexpected argument 'file.txt'"},
      {{"--version", "--help"}, "unexpected argument '--help'"},
      {{"--help", "extra"}, "unexpected argument 'extra'"},
      {{""}, "unexpected argument ''"},
  };
  for (const auto& test : cases) {
    const auto action = read(test.arguments);
    EXPECT_EQ(action.kind, CommandLineAction::Kind::fail) << test.problem;
    EXPECT_EQ(action.exit_status, 2) << test.problem;
    EXPECT_EQ(action.text, "purrlo: " + std::string(test.problem) +
                               "\nTry 'purrlo --help' for more information.\n");
  }
}

}  // namespace
}  // namespace purrlo::app
