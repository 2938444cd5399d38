#pragma once

// A pet window on the fake toolkit with scripted desktop windows, the dispatcher and per-test user
// folders: what the docking and dock-follow tests share.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "desktop/window_list.h"
#include "app/command_rows.h"
#include "bridge/dispatcher.h"
#include "pet_window/motion_queue.h"
#include "bridge/worker_pool.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_toolkit.h"
#include "util/files.h"

namespace purrlo::desktop {

class DockTestFixture : public testing::Test {
 protected:
  platform::FakeToolkit toolkit;
  pet_window::MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  app::ManagedStates states = app::ManagedStates::create_empty();
  bridge::Dispatcher dispatcher{workers, app::command_rows(toolkit, states, motions)};
  std::shared_ptr<platform::FakeDesktopWindows> windows =
      std::make_shared<platform::FakeDesktopWindows>();
  // The user folders live below it: root / "config" holds window-dock.json.
  std::filesystem::path root;

  void SetUp() override {
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
    platform::WindowDefinition definition;
    definition.label = "main";
    definition.size = {280, 280};
    ASSERT_TRUE(toolkit.create_window(definition).ok());
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    root = std::filesystem::path(testing::TempDir()) /
           (std::string(test->test_suite_name()) + "-" + test->name());
    std::filesystem::remove_all(root);
    toolkit.directories =
        platform::UserDirectories{root / "data", root / "config", root / "cache", root / "log"};
    install_window_source(windows);
  }
  void TearDown() override {
    install_window_source(nullptr);
    std::filesystem::remove_all(root);
  }

  std::filesystem::path dock_file() const { return root / "config" / "window-dock.json"; }
  std::string saved() const {
    auto content = util::read_file(dock_file());
    return content ? *content : "<absent>";
  }
};

}  // namespace purrlo::desktop
