#include "animation/diagnostic_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "animation_test_support.h"
#include "app/command_rows.h"
#include "bridge/dispatcher.h"
#include "pet_window/motion_queue.h"
#include "bridge/worker_pool.h"
#include "platform/fake/fake_toolkit.h"
#include "util/rfc3339.h"

namespace purrlo::animation {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using std::chrono::system_clock;

const system_clock::time_point kInstant = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} +
                                          std::chrono::hours(8) + std::chrono::milliseconds(9250);

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

struct LineCase {
  const char* name;
  std::string stage;
  std::string source;
  std::string detail;
  std::string line;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LineCase& item, std::ostream* out) {
  *out << item.name;
}

class DiagnosticLine : public testing::TestWithParam<LineCase> {};

TEST_P(DiagnosticLine, has_four_clean_fields) {
  const auto& param = GetParam();
  EXPECT_EQ(format_diagnostic_line("T", param.stage, param.source, param.detail), param.line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiagnosticLine,
    testing::Values(LineCase{"plain", "renderer", "idle", "frames", "T\trenderer\tidle\tframes\n"},
                    LineCase{"empty", "", "", "", "T\t\t\t\n"},
                    LineCase{"line_break_and_tab", "load", "a\tb", "first\nsecond\r\nthird",
                             "T\tload\ta b\tfirst second  third\n"},
                    LineCase{"only_control_characters", "\n", "\r", "\t", "T\t \t \t \n"},
                    LineCase{"nothing_else_is_escaped", "\"q\"", "\\", "中文 \x01",
                             "T\t\"q\"\t\\\t中文 \x01\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class DiagnosticLogTest : public testing::Test {
 protected:
  ScratchFolder scratch;
  fs::path log_directory = scratch.path() / "deep" / "log";
  fs::path log_file = log_directory / "pet-video-diagnostic.log";
};

TEST_F(DiagnosticLogTest, first_call_creates_the_folder_and_later_calls_append) {
  ASSERT_FALSE(fs::exists(log_directory));
  ASSERT_TRUE(
      append_pet_video_diagnostic(log_directory, "renderer", "idle", "canvas\nok", kInstant));
  ASSERT_TRUE(append_pet_video_diagnostic(log_directory, "", "", "", kInstant));
  EXPECT_EQ(read_bytes(log_file),
            "2024-05-01T08:00:09.250+00:00\trenderer\tidle\tcanvas ok\n"
            "2024-05-01T08:00:09.250+00:00\t\t\t\n");
}

TEST_F(DiagnosticLogTest, the_time_stamp_is_the_current_utc_time) {
  const auto before = util::format_rfc3339_utc(system_clock::now());
  ASSERT_TRUE(append_pet_video_diagnostic(log_directory, "s", "o", "d"));
  const auto after = util::format_rfc3339_utc(system_clock::now());
  const auto text = read_bytes(log_file);
  const auto tab = text.find('\t');
  ASSERT_NE(tab, std::string::npos) << text;
  EXPECT_EQ(text.substr(tab), "\ts\to\td\n");
  const std::string stamp = text.substr(0, tab);
  ASSERT_TRUE(stamp.ends_with("+00:00")) << stamp;
  const std::size_t fraction = stamp.size() - 19 - 6;  // between the seconds and the offset
  EXPECT_TRUE(fraction == 0 || fraction == 4 || fraction == 7 || fraction == 10) << stamp;
  // Whole seconds as text sort like the instants, so the stamp lies between the two readings.
  EXPECT_GE(stamp.substr(0, 19), before.substr(0, 19));
  EXPECT_LE(stamp.substr(0, 19), after.substr(0, 19));
}

TEST_F(DiagnosticLogTest, a_log_path_that_is_a_file_fails_with_the_system_text) {
  write_bytes(scratch.path() / "deep", "a file where a folder should be");
  const auto status = append_pet_video_diagnostic(log_directory, "s", "o", "d", kInstant);
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error().empty());
}

TEST_F(DiagnosticLogTest, concurrent_appends_keep_every_line_whole) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 150;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kThreads; ++writer) {
    writers.emplace_back([this, writer] {
      const std::string detail(2000 + writer, static_cast<char>('a' + writer));
      for (int line = 0; line < kLinesPerThread; ++line)
        ASSERT_TRUE(append_pet_video_diagnostic(log_directory, std::to_string(writer),
                                                std::to_string(line), detail, kInstant));
    });
  }
  for (auto& writer : writers)
    writer.join();

  const auto lines = lines_of(read_bytes(log_file));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  std::vector<int> seen(kThreads, 0);
  for (const auto& line : lines) {
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    const auto third = line.find('\t', second + 1);
    ASSERT_NE(third, std::string::npos) << line.substr(0, 80);
    const int writer = std::stoi(line.substr(first + 1, second - first - 1));
    ASSERT_GE(writer, 0);
    ASSERT_LT(writer, kThreads);
    EXPECT_EQ(line.substr(third + 1), std::string(2000 + writer, static_cast<char>('a' + writer)));
    ++seen[writer];
  }
  for (int count : seen)
    EXPECT_EQ(count, kLinesPerThread);
}

TEST(DiagnosticLogCommand, writes_into_the_toolkit_log_folder) {
  ScratchFolder scratch;
  platform::FakeToolkit toolkit;
  pet_window::MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  bridge::Dispatcher dispatcher{workers, app::command_rows(toolkit, app::ManagedStates::create_empty(), motions)};
  toolkit.set_invoke_handler([&](platform::Invocation invocation, platform::Reply reply) {
    dispatcher.dispatch(std::move(invocation), std::move(reply));
  });

  auto no_directories = toolkit.invoke("main", "record_pet_video_diagnostic",
                                       R"({"stage":"s","source":"o","detail":"d"})");
  ASSERT_TRUE(no_directories->answered);
  EXPECT_FALSE(no_directories->ok);
  EXPECT_EQ(no_directories->value, "no home directory");

  toolkit.directories =
      platform::UserDirectories{scratch.path() / "data", scratch.path() / "config",
                                scratch.path() / "cache", scratch.path() / "logs"};
  auto answer = toolkit.invoke("main", "record_pet_video_diagnostic",
                               R"({"stage":"clip-error","source":"walk","detail":"a\tb\nc"})");
  ASSERT_TRUE(answer->answered);
  EXPECT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value, "null");
  const auto text = read_bytes(scratch.path() / "logs" / "pet-video-diagnostic.log");
  EXPECT_TRUE(text.ends_with("+00:00\tclip-error\twalk\ta b c\n")) << text;

  auto missing =
      toolkit.invoke("main", "record_pet_video_diagnostic", R"({"stage":"s","source":"o"})");
  EXPECT_FALSE(missing->ok);
  EXPECT_NE(missing->value.find("detail"), std::string::npos);
}

}  // namespace
}  // namespace purrlo::animation
