#pragma once

// The loopback file server that hands installed custom animation packs (frames and clips) to the
// web views. One request per connection, one thread per connection, no state between requests.
// Any local program can connect, so every connection is bounded: a cap on how many are served at
// once, a deadline for the whole request head and one for each stalled send. Websites can reach
// the loopback too: only requests naming the server by its loopback Host are answered, only files
// of installed packs are served (no link followed), and only the app's pages may read them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace purrlo::animation {

inline constexpr std::uint16_t kPetAnimationServerPort = 47844;

// A web view opens a handful of connections per host; far more is someone hogging threads and
// descriptors that the rest of the process needs.
inline constexpr std::size_t kMaxAnimationConnections = 64;
// A request head is a few hundred bytes; a client still sending it after this is trickling.
inline constexpr std::chrono::milliseconds kRequestHeadDeadline{10'000};
// A client that takes none of the body for this long has stopped reading.
inline constexpr std::chrono::milliseconds kSendStallDeadline{10'000};

struct AnimationServerOptions {
  std::uint16_t port = kPetAnimationServerPort;  // 0 lets the system pick a free port
  // When `port` is taken (another user's pet on the same machine), serve on a free one instead.
  bool free_port_when_taken = false;
  // Connections beyond this many at once are closed as soon as they are accepted.
  std::size_t max_connections = kMaxAnimationConnections;
  // A late head ends the connection without an answer; a stalled send ends it with a reset.
  std::chrono::milliseconds head_deadline = kRequestHeadDeadline;
  std::chrono::milliseconds send_stall = kSendStallDeadline;
};

// Binds 127.0.0.1 and serves files below `root` from a detached listener thread for the rest of
// the process. Answers the bound port, or why there is no server (port taken and no fallback, no
// thread); the application runs on without one.
util::Result<std::uint16_t> start_pet_animation_server(std::filesystem::path root,
                                                       AnimationServerOptions options = {});

// Handles one accepted connection (non-blocking) from its first byte to the close, and closes it.
// The outcome is for tests; the server drops it.
util::Status serve_pet_animation(int connection, const std::filesystem::path& root,
                                 const AnimationServerOptions& options = {});

}  // namespace purrlo::animation
