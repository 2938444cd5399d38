// The updater commands use the build settings in force, and a test build lets its environment
// replace the updater's settings (and only when a variable is set).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/command_rows.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "loopback_servers.h"
#include "pet_window/motion_queue.h"
#include "platform/fake/fake_toolkit.h"
#include "temp_dir.h"
#include "updater/update_manifest.h"
#ifdef PURRLO_TEST_HOOKS
#include "app/test_console.h"
#endif

namespace purrlo::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Puts a small update server and an "installed" program in a temporary folder, and names both in
// the build settings handed to the command table. The tests can then tell whether the updater
// commands obey those settings or values built in elsewhere.
class UpdaterSettingsTest : public testing::Test {
 protected:
  UpdaterSettingsTest() {
    std::filesystem::create_directories(installed_.parent_path());
    std::ofstream(installed_) << "old program";
    ::chmod(installed_.c_str(), 0755);
    // The high version keeps the update newer than the program's own as that grows. The signature
    // is unusable on purpose: a download can pass the location check but gets no further than the
    // signature.
    server_.server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(
          nlohmann::json{
              {"version", "99.0.0"},
              {"platforms",
               {{std::string(updater::current_platform_key()),
                 {{"url", server_.origin() + "/purrlo.zip"}, {"signature", "not a signature"}}}}}}
              .dump(),
          "application/json");
    });
    // These settings are string views, so they must point at strings that outlive them. That is
    // why the endpoint and the path's text are members; assigning a temporary string would leave a
    // dangling view.
    settings_.updater_endpoint = endpoint_;
    settings_.installed_program = installed_text_;
  }

  // The answer to the updater's check, then to `command`, from a command table built for a
  // program running from `running`.
  platform::FakeToolkit::Answer call_after_check(const std::filesystem::path& running,
                                                 std::string command, std::string args) {
    platform::FakeToolkit toolkit;
    // Set before the command table is built, so the rows see this path whether they read it then
    // or later.
    toolkit.executable = running;
    pet_window::MotionQueue motions{toolkit};
    bridge::WorkerPool workers;
    bridge::Dispatcher dispatcher{
        workers, command_rows(toolkit, ManagedStates::create_empty(), motions, settings_)};
    toolkit.set_invoke_handler([&](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
    // Waits for an answer that may come after invoke has returned. It polls 3000 times at 10 ms,
    // about 30 seconds, which is longer than the 10 seconds the commands are given, so a command
    // that times out can still report its own error.
    const auto answered = [&](std::string name, std::string arguments) {
      auto answer = toolkit.invoke("main", std::move(name), std::move(arguments));
      for (int waited = 0; waited < 3000 && !answer->answered; ++waited)
        std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(answer->answered);
      return *answer;
    };
    // The download works on what a check found, so the check comes first and goes through the same
    // command table. When the check itself is the command wanted, its answer is returned at once
    // and `args` goes unused.
    const auto check = answered("toolkit:updater_check", R"({"timeoutMs":10000})");
    if (command == "toolkit:updater_check")
      return check;
    EXPECT_TRUE(check.ok) << check.value;
    return answered(std::move(command), std::move(args));
  }

  // The order of these members matters, since initializers use members above them: installed_
  // needs directory_, installed_text_ needs installed_, and endpoint_ needs the address of the
  // running server_.
  test::TempDir directory_;
  const std::filesystem::path installed_ = directory_.path() / "usr" / "bin" / "purrlo";
  const std::string installed_text_ = installed_.string();
  BuildSettings settings_ = build_settings();
  testing_support::FakeHttpServer server_;
  const std::string endpoint_ = server_.origin() + "/latest.json";
};

TEST_F(UpdaterSettingsTest, the_check_asks_the_endpoint_of_the_settings_in_force) {
  const auto answer =
      call_after_check(installed_, "toolkit:updater_check", R"({"timeoutMs":10000})");
  ASSERT_TRUE(answer.ok) << answer.value;
  // This version appears only in the fixture's manifest, so it shows that the check went to the
  // endpoint from the settings.
  EXPECT_EQ(nlohmann::json::parse(answer.value).at("version"), "99.0.0");
}

TEST_F(UpdaterSettingsTest, only_the_installed_program_of_the_settings_in_force_may_be_replaced) {
  // The installed program gets as far as the signature, which is unusable here.
  const auto installed =
      call_after_check(installed_, "toolkit:updater_download", R"({"timeoutMs":10000})");
  ASSERT_FALSE(installed.ok);
  // An error about the signature means the location was accepted. The fixture sets up no handler
  // for /purrlo.zip, so the signature's format is evidently checked before the package is needed.
  EXPECT_EQ(installed.value, "更新包签名格式无效");
  // It has the same file name as the installed program but lies in another folder, so the name
  // alone must not be enough.
  const auto loose = directory_.path() / "purrlo";
  std::ofstream(loose) << "built by hand";
  const auto elsewhere =
      call_after_check(loose, "toolkit:updater_download", R"({"timeoutMs":10000})");
  ASSERT_FALSE(elsewhere.ok);
  EXPECT_THAT(elsewhere.value, HasSubstr("不是安装包安装的"));
}

#ifdef PURRLO_TEST_HOOKS
TEST(TestServiceSettings, the_environment_replaces_updater_settings_only_when_set) {
  // Pairs a variable with a pointer to the member it replaces, so one loop can check them all in
  // the same way.
  struct Variable {
    const char* name;
    std::string_view BuildSettings::*setting;
  };
  const Variable variables[] = {
      {"PURRLO_TEST_UPDATER_ENDPOINT", &BuildSettings::updater_endpoint},
      {"PURRLO_TEST_UPDATER_PUBLIC_KEY", &BuildSettings::updater_public_key},
      {"PURRLO_TEST_INSTALLED_PROGRAM", &BuildSettings::installed_program},
  };
  for (const auto& variable : variables) {
    ::setenv(variable.name, "", 1);
    BuildSettings unset = build_settings();
    apply_test_service_settings(unset);
    EXPECT_EQ(unset.*variable.setting, build_settings().*variable.setting) << variable.name;

    ::setenv(variable.name, "/from/the/environment", 1);
    // Starts from fresh build settings, so nothing carries over from the step before.
    BuildSettings replaced = build_settings();
    apply_test_service_settings(replaced);
    // Compared before the variable is removed: the setting is a string view, and its text may lie
    // in the environment itself.
    EXPECT_EQ(replaced.*variable.setting, "/from/the/environment") << variable.name;
    // A setting without a variable in the table has to stay as built.
    EXPECT_EQ(replaced.version, build_settings().version) << variable.name;
    ::unsetenv(variable.name);
  }
}
#endif

}  // namespace
}  // namespace purrlo::app
