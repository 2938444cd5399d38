/*
 * Sets up the app's command table over a fake toolkit, so a test can invoke a desktop action as a
 * page would and read the outcome from the toolkit's state. An invocation passes from the toolkit
 * through the dispatcher to the command rows, which share the toolkit, states and motions held
 * here. SetUp connects that path and creates the pet window, so it has to run before any action.
 * Sent events pile up in the toolkit's log, which the helpers read back in order.
 */
#pragma once

// The desktop actions and the tray, driven through the app's command table on the fake toolkit.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_rows.h"
#include "app/tray.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "cloud/auth_state/auth_state.h"
#include "login_tokens.h"
#include "pet_window/motion_queue.h"
#include "platform/fake/fake_toolkit.h"
#include "temp_dir.h"
#include "util/files.h"
#include "util/json_text.h"

#include "desktop/desktop_actions.h"

namespace purrlo::desktop {

using platform::FakeToolkit;
using platform::Monitor;

class DesktopActionsTest : public testing::Test {
 protected:
  // The order of the members matters: the toolkit, states, motions and workers are handed to those
  // declared below them, and destruction runs in reverse.
  FakeToolkit toolkit;
  test::TempDir home;
  app::ManagedStates states = app::ManagedStates::create_empty();
  pet_window::MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  bridge::Dispatcher dispatcher{workers, app::command_rows(toolkit, states, motions)};

  void SetUp() override {
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
    // The work area starts 25 below the top and ends at 1025, so it differs from the full 1080 and
    // shows which of the two a placement used.
    toolkit.monitor_list = {Monitor{"m", {0, 0, 1920, 1080}, {0, 25, 1920, 1000}, 1.0}};
    platform::WindowDefinition pet;
    pet.label = "main";
    pet.size = {280, 280};
    ASSERT_TRUE(toolkit.create_window(pet).ok());
    toolkit.window("main").position = {100, 100};
    states.auth->set_storage_dir(home.path());
  }

  // The token is made for this device's own id. The ASSERTs leave only this helper, so the calling
  // test carries on after a failure.
  void sign_in() {
    auto device = states.auth->device_id();
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(states.auth->save(testing_support::token_for(*device)).ok());
  }

  // The answer is checked as soon as invoke returns, so the command must have replied by then.
  void desktop_action(const std::string& action) {
    auto answer = toolkit.invoke("main", "desktop_action",
                                 util::to_json_text(nlohmann::json{{"action", action}}));
    ASSERT_TRUE(answer->answered) << action;
    ASSERT_TRUE(answer->ok) << action << ": " << answer->value;
    EXPECT_EQ(answer->value, "null");
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : toolkit.events)
      names.push_back(event.name);
    return names;
  }

  // Also checks on the way that each id is built from the event's own type and time, in the form
  // "simulation-eat-5".
  std::vector<std::string> pet_event_types() const {
    std::vector<std::string> types;
    for (const auto& event : toolkit.events) {
      if (event.name != "pet-event")
        continue;
      const auto payload = nlohmann::json::parse(event.payload);
      EXPECT_EQ(payload["id"], "simulation-" + payload["eventType"].get<std::string>() + "-" +
                                   std::to_string(payload["occurredAt"].get<std::uint64_t>()));
      types.push_back(payload["eventType"]);
    }
    return types;
  }

  platform::TrayHandlers tray() { return app::tray_handlers(toolkit, states); }
};

}  // namespace purrlo::desktop
