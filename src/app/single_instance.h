#pragma once

// One pet per user. The lock is a file in the user's private runtime folder held with flock:
// whoever holds it is this user's running copy, and another user's pet (or any program) on the
// same machine cannot take it away. The loopback TCP port is still claimed when free, for what
// looks for a running pet there, but losing it to someone else stops nobody. A later start of the
// same user says a short hello on a Unix socket in the same private folder, which only that user
// can reach; browsers and other users cannot knock there, and whatever reaches the TCP port is
// closed unheard.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "util/file_descriptor.h"
#include "util/result.h"

namespace purrlo::app {

inline constexpr std::uint16_t kSingleInstancePort = 47843;
// The whole of a knock: these bytes, then the end of the stream.
inline constexpr std::string_view kShowHello = "show";
// A second start sends its hello at once; a peer still silent after this is not one.
inline constexpr std::chrono::milliseconds kHelloDeadline{1000};
// At most one show per this interval, however fast the knocks come.
inline constexpr std::chrono::milliseconds kKnockInterval{1000};

// The rendezvous socket of this user: in $XDG_RUNTIME_DIR when that is a private folder of the
// user, else in /tmp/purrlo-<uid>, created 0700 and checked to be the user's own and private.
util::Result<std::filesystem::path> user_rendezvous_path();
// The lock file of this user, in the same private folder as the rendezvous.
util::Result<std::filesystem::path> user_lock_path();

// Lets a knock through when the previous one let through is at least `interval` old.
class KnockLimiter {
 public:
  explicit KnockLimiter(std::chrono::milliseconds interval) : interval_(interval) {}
  bool allow(std::chrono::steady_clock::time_point now);

 private:
  std::chrono::milliseconds interval_;
  bool any_ = false;
  std::chrono::steady_clock::time_point last_{};
};

struct SingleInstanceOptions {
  // The user's lock file; empty: the port is the lock, as on a machine with no private folder.
  std::filesystem::path lock{};
  std::uint16_t port = kSingleInstancePort;
  // Where the hello arrives; empty: nowhere, the copy still holds the lock.
  std::filesystem::path rendezvous{};
  std::chrono::milliseconds hello_deadline = kHelloDeadline;
  std::chrono::milliseconds knock_interval = kKnockInterval;
  // Seams for tests; empty means the system's own.
  std::function<std::chrono::steady_clock::time_point()> now{};
  std::function<int(int listener)> accept{};
  std::function<void(std::chrono::milliseconds)> pause{};
};

class SingleInstanceListener {
 public:
  // Takes the lock file (fails while another copy of this user holds it), binds 127.0.0.1:port
  // when it is free (without a lock file, fails when it is not), then the rendezvous socket,
  // replacing a stale one: holding the lock, no other copy of this user can own it.
  static util::Result<SingleInstanceListener> claim(SingleInstanceOptions options);

  // Listens on a detached thread for the rest of the process. `on_knock` runs for each exact
  // hello from this user, at most once per knock interval; anything else is closed unheard.
  util::Status start(std::function<void()> on_knock);

 private:
  SingleInstanceListener(util::FileDescriptor lock, util::FileDescriptor port_socket,
                         util::FileDescriptor rendezvous_socket, SingleInstanceOptions options);
  util::FileDescriptor lock_;               // held for as long as the listener lives
  util::FileDescriptor port_socket_;        // none when someone else holds the port
  util::FileDescriptor rendezvous_socket_;  // none when the rendezvous could not be bound
  SingleInstanceOptions options_;
};

// Asks this user's running copy to show its pet: says the hello on the rendezvous and closes.
// Errors are ignored.
void knock_on_running_instance(const std::filesystem::path& rendezvous);

}  // namespace purrlo::app
