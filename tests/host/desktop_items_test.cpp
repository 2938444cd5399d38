#include "desktop/desktop_items.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "util/files.h"

namespace purrlo::desktop {
namespace {

struct ParseCase {
  const char* name;
  std::string output;
  std::vector<DesktopItem> items;
};

class ParseDesktopItems : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseDesktopItems, reads_name_tab_x_tab_y_lines_and_skips_the_rest) {
  EXPECT_EQ(parse_desktop_items(GetParam().output), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseDesktopItems,
    testing::Values(
        ParseCase{"two_items_in_order",
                  "Macintosh HD\t1500\t80\nNotes.txt\t1500\t180\n",
                  {{"Macintosh HD", 1500, 80}, {"Notes.txt", 1500, 180}}},
        ParseCase{"trims_white_space", "  Photos \t 12 \t -7 \r\n", {{"Photos", 12, -7}}},
        ParseCase{"extra_fields_ignored", "A\t1\t2\tmore\n", {{"A", 1, 2}}},
        ParseCase{"too_few_fields", "A\t1\nB\n", {}},
        ParseCase{"not_a_number", "A\tx\t2\nB\t1.5\t2\n", {}},
        ParseCase{
            "beyond_32_bits", "A\t2147483648\t0\nB\t-2147483648\t0\n", {{"B", -2147483648, 0}}},
        ParseCase{"empty_output", "", {}},
        ParseCase{"no_final_line_break", "A\t1\t2", {{"A", 1, 2}}},
        ParseCase{"invalid_utf8_replaced", "Caf\xE9\t3\t4\n", {{"Caf\xEF\xBF\xBD", 3, 4}}},
        ParseCase{"utf8_kept", "照片\t3\t4\n", {{"照片", 3, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopItemsScript, is_a_twelve_line_finder_script) {
  const std::string script(kDesktopItemsScript);
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 11);
  EXPECT_EQ(script.rfind("tell application \"Finder\"", 0), 0u);
  EXPECT_NE(script.back(), '\n');
}

class ScriptRunner : public testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "desktop-items-runner";
  void SetUp() override {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string program(const std::string& body) {
    const auto path = dir / "fake-osascript";
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
};

TEST_F(ScriptRunner, passes_dash_e_and_the_script_as_two_arguments_and_parses_the_output) {
  const auto runner = program("printf '%s' \"$#\" > '" + (dir / "argc").string() + "'\n" +
                              "printf '%s' \"$1\" > '" + (dir / "flag").string() + "'\n" +
                              "printf '%s' \"$2\" > '" + (dir / "script").string() + "'\n" +
                              "printf 'Disk\\t10\\t20\\nbroken line\\nDocs\\t30\\t40\\n'\n");
  EXPECT_EQ(run_desktop_items_script(runner),
            (std::vector<DesktopItem>{{"Disk", 10, 20}, {"Docs", 30, 40}}));
  EXPECT_EQ(*util::read_file(dir / "argc"), "2");
  EXPECT_EQ(*util::read_file(dir / "flag"), "-e");
  EXPECT_EQ(*util::read_file(dir / "script"), std::string(kDesktopItemsScript));
}

TEST_F(ScriptRunner, a_failing_run_gives_no_items) {
  EXPECT_TRUE(run_desktop_items_script(program("printf 'Disk\\t10\\t20\\n'\nexit 1\n")).empty());
}

TEST_F(ScriptRunner, a_missing_runner_gives_no_items) {
  EXPECT_TRUE(run_desktop_items_script((dir / "no-such-program").string()).empty());
  EXPECT_TRUE(run_desktop_items_script("purrlo-no-such-osascript").empty());
}

}  // namespace
}  // namespace purrlo::desktop
