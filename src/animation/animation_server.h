#pragma once

// The loopback file server that hands installed custom animation packs (frames and clips) to the
// web views. One request per connection, one thread per connection, no state between requests.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace purrlo::animation {

inline constexpr std::uint16_t kPetAnimationServerPort = 47844;

struct AnimationServerOptions {
  std::uint16_t port = kPetAnimationServerPort;  // 0 lets the system pick a free port
  // A client that sends nothing for this long loses its connection, so a stalled peer never holds
  // its thread for ever.
  std::chrono::milliseconds read_timeout{30'000};
};

// Binds 127.0.0.1 and serves files below `root` from a detached listener thread for the rest of
// the process. Answers the bound port, or why there is no server (port taken, no thread); the
// application runs on without one.
util::Result<std::uint16_t> start_pet_animation_server(std::filesystem::path root,
                                                       AnimationServerOptions options = {});

// Handles one accepted connection from its first byte to the close, and closes it. The outcome is
// for tests; the server drops it.
util::Status serve_pet_animation(int connection, const std::filesystem::path& root);

}  // namespace purrlo::animation
