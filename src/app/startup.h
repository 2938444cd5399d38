#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "app/managed_states.h"
#include "pet_window/pet_place.h"
#include "platform/toolkit.h"
#include "util/result.h"

namespace purrlo::app {

inline constexpr const char* kChatWindow = "pet-chat";
inline constexpr const char* kLiveWindow = "live";
inline constexpr const char* kPositionFileName = "window-position.json";

// The three windows every run creates, hidden, before the start-up sequence.
std::vector<platform::WindowDefinition> window_table(const BuildSettings& settings);

// Entry points of the modules the start-up sequence starts. An empty one is skipped, so a test can
// run the sequence with only the modules it looks at.
struct StartupModules {
  // The local animation server with the pack store as its root.
  std::function<void(const std::filesystem::path& store_root)> start_animation_server;
  // Tray icon and menu; a failure is fatal.
  std::function<util::Status(platform::Toolkit&, const ManagedStates&)> build_tray;
  // Deletes window-dock.json from the configuration directory.
  std::function<void(const std::filesystem::path& config_dir)> clear_saved_dock_anchor;
  // The typing sampler thread; a failure is fatal.
  std::function<util::Status(platform::Toolkit&)> start_typing_detector;
  // On a thread of its own: load the saved login, then start the ready-notice client.
  std::function<void(platform::Toolkit&, const ManagedStates&)> login_loader;
};

struct StartupEnvironment {
  platform::Toolkit& toolkit;
  ManagedStates states;
  StartupModules modules;
  // Starts the single-instance listener thread.
  std::function<util::Status()> start_single_instance_listener;
  // Ends the process after a start-up failure that leaves no usable pet.
  std::function<void(const std::string& message)> fatal;
  // Where the pet stands apart from its widened window; without it the window's own position is
  // saved.
  pet_window::PetPlace* place = nullptr;
};

// The start-up sequence, on the event-loop thread, once the windows exist.
void run_startup_sequence(StartupEnvironment& environment);

// The process entry: the command line, single instance, windows, start-up sequence, event loop.
// Answers the exit status.
int run(int argc, char** argv);

}  // namespace purrlo::app
