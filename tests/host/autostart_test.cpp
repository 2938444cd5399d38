#include "desktop/autostart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "temp_dir.h"
#include "util/files.h"

namespace purrlo::desktop {
namespace {

constexpr const char* kId = "example.purrlo.desktop";

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// Runs a command line; answers its exit status and output.
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe)
    return {-1, "popen failed"};
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe))
    output += buffer;
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(LaunchAgentPlist, is_written_byte_for_byte_without_a_final_newline) {
  EXPECT_EQ(launch_agent_plist(kId, "/Applications/Purrlo.app/Contents/MacOS/Purrlo"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict>\n"
            "<key>Label</key><string>example.purrlo.desktop</string>\n"
            "<key>ProgramArguments</key><array><string>/Applications/Purrlo.app/Contents/MacOS/"
            "Purrlo</string></array>\n"
            "<key>RunAtLoad</key><true/>\n"
            "</dict></plist>");
}

TEST(LaunchAgentPlist, escapes_the_program_path) {
  struct Case {
    std::string path;
    std::string written;
  };
  const Case cases[] = {
      {"/A&B/p", "/A&amp;B/p"},
      {"/a<b>/p", "/a&lt;b&gt;/p"},
      {"/&lt;/p", "/&amp;lt;/p"},  // ampersands first, so an existing entity is not kept
      {"/\"q'/p", "/\"q'/p"},      // quotes stay
      {std::string("/x\xff/p"), "/x\xEF\xBF\xBD/p"},
  };
  for (const auto& c : cases) {
    const auto text = launch_agent_plist(kId, c.path);
    EXPECT_NE(text.find("<array><string>" + c.written + "</string></array>"), std::string::npos)
        << c.path << "\n"
        << text;
  }
}

TEST(XdgAutostartEntry, exec_arguments_follow_the_desktop_entry_quoting) {
  struct Case {
    std::string argument;
    std::string written;  // as it stands in the file
  };
  const Case cases[] = {
      {"/usr/bin/purrlo", "/usr/bin/purrlo"},
      {"/opt/my pet/purrlo", "\"/opt/my pet/purrlo\""},
      {"/opt/a&b/purrlo", "\"/opt/a&b/purrlo\""},
      {"/opt/it's/purrlo", "\"/opt/it's/purrlo\""},
      // Inside quotes \" \` \$ \\ escape, then every backslash doubles as a string value.
      {"/opt/\"q\"/p", R"("/opt/\\"q\\"/p")"},
      {"/opt/$HOME/p", R"("/opt/\\$HOME/p")"},
      {"/opt/a\\b/p", R"("/opt/a\\\\b/p")"},
      {"/opt/`x`/p", R"("/opt/\\`x\\`/p")"},
      {"/opt/100%/p", "/opt/100%%/p"},
      {"/opt/a\nb/p", "\"/opt/a\\nb/p\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop_entry_exec_argument(c.argument), c.written) << c.argument;
}

TEST(XdgAutostartEntry, is_written_byte_for_byte) {
  EXPECT_EQ(xdg_autostart_entry("Purrlo", "/opt/my pet/purrlo"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Purrlo\n"
            "Exec=\"/opt/my pet/purrlo\"\n"
            "Terminal=false\n");
}

class SetAutostartTest : public testing::Test {
 protected:
  test::TempDir home;
  LoginItemEnvironment environment{home.path(), std::nullopt};
  LoginItemSettings plist{LoginItemKind::LaunchAgent, kId, "Purrlo"};
  LoginItemSettings entry{LoginItemKind::XdgAutostart, kId, "Purrlo"};
  util::Result<std::filesystem::path> executable = std::filesystem::path("/opt/A&B/purrlo");

  std::filesystem::path plist_path() const {
    return home.path() / "Library/LaunchAgents/example.purrlo.desktop.plist";
  }
};

TEST_F(SetAutostartTest, enabling_writes_the_property_list_and_replaces_an_old_one) {
  ASSERT_TRUE(util::write_file(plist_path(), "an older, longer login item").ok());
  ASSERT_TRUE(set_autostart(true, plist, environment, executable).ok());
  auto written = util::read_file(plist_path());
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, launch_agent_plist(kId, "/opt/A&B/purrlo"));
  EXPECT_NE(written->find("/opt/A&amp;B/purrlo"), std::string::npos);
}

TEST_F(SetAutostartTest, disabling_twice_succeeds_both_times) {
  for (const auto& settings : {plist, entry}) {
    ASSERT_TRUE(set_autostart(true, settings, environment, executable).ok());
    auto path = login_item_path(settings.kind, environment, kId);
    ASSERT_TRUE(path.ok());
    ASSERT_TRUE(std::filesystem::exists(*path));
    EXPECT_TRUE(set_autostart(false, settings, environment, executable).ok());
    EXPECT_FALSE(std::filesystem::exists(*path));
    EXPECT_TRUE(set_autostart(false, settings, environment, executable).ok());
  }
}

TEST_F(SetAutostartTest, the_autostart_entry_lives_in_the_configuration_folder) {
  auto path = login_item_path(LoginItemKind::XdgAutostart, environment, kId);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, home.path() / ".config/autostart/example.purrlo.desktop.desktop");
  const LoginItemEnvironment with_config{home.path(), home.path() / "cfg"};
  path = login_item_path(LoginItemKind::XdgAutostart, with_config, kId);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, home.path() / "cfg/autostart/example.purrlo.desktop.desktop");
}

TEST_F(SetAutostartTest, failures_answer_their_texts) {
  const LoginItemEnvironment no_home{std::nullopt, home.path() / "cfg"};
  for (const bool enabled : {true, false}) {
    auto status = set_autostart(enabled, entry, no_home, executable);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "无法确定用户目录");
  }
  auto status = set_autostart(true, plist, environment, util::fail("no executable here"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no executable here");
  // "Library" is a file, so the folder cannot be made.
  ASSERT_TRUE(util::write_file(home.path() / "Library", "").ok());
  status = set_autostart(true, plist, environment, executable);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), util::system_error_text(ENOTDIR));
}

// The entry is what the desktop reads at login: it must validate, and the program must start
// from a path with characters the Exec rules treat specially.
TEST_F(SetAutostartTest, the_autostart_entry_validates_and_starts_the_program) {
  const std::string folders[] = {"my pet",  "a&b",         "it's",    "say \"hi\"",
                                 "cost $5", "back\\slash", "(x);#~*?"};
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    const auto program = home.path() / folder / "run purrlo";
    const auto marker = home.path() / "started";
    std::filesystem::remove(marker);
    ASSERT_TRUE(util::write_file(program,
                                 "#!/bin/sh\necho \"$0\" > " + shell_quoted(marker.string()) + "\n")
                    .ok());
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_TRUE(set_autostart(true, entry, environment, program).ok());
    auto path = login_item_path(entry.kind, environment, kId);
    ASSERT_TRUE(path.ok());

    const auto [valid, validate_output] =
        run("desktop-file-validate " + shell_quoted(path->string()));
    EXPECT_EQ(valid, 0) << validate_output;
    const auto [launched, launch_output] = run("gio launch " + shell_quoted(path->string()));
    ASSERT_EQ(launched, 0) << launch_output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string started;
    while (std::chrono::steady_clock::now() < deadline) {
      auto read = util::read_file(marker);
      if (read.ok() && !read->empty() && read->back() == '\n') {
        started = *read;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(started, program.string() + "\n");
  }
}

}  // namespace
}  // namespace purrlo::desktop
