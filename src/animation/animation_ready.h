#pragma once

// The service's notices that a custom pack (or one of its actions) is ready: one long-lived event
// stream per signed-in session, passed on to every page as "custom-animation-ready".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/result.h"

namespace purrlo::platform {
class Toolkit;
}
namespace purrlo::cloud {
class AuthState;
}

namespace purrlo::animation {

inline constexpr std::string_view kCustomAnimationReadyEvent = "custom-animation-ready";

struct AnimationReadyEvent {
  std::string type;
  std::string pet_identity_id;
  std::string animation_version;
  std::string job_id;
  std::string action;
  bool complete = false;
  friend bool operator==(const AnimationReadyEvent&, const AnimationReadyEvent&) = default;
};

// {"type", "petIdentityId", "animationVersion", "jobId", "action", "complete"}, in that order.
void to_json(nlohmann::ordered_json& json, const AnimationReadyEvent& event);

// One line of the stream: only "data: " followed by a JSON object whose known members have their
// types counts; missing members read as empty texts and false.
std::optional<AnimationReadyEvent> parse_animation_ready_line(std::string_view line);

// Asks a background loop to end and lets its owner wait until it has. Pauses end early on a stop.
class StopSignal {
 public:
  void request_stop();
  bool stop_requested() const { return stopped_->load(); }
  // Sleeps for `duration`; answers true when a stop ended the sleep (or had come before).
  bool wait_for(std::chrono::milliseconds duration);
  // The flag HTTP transfers watch so a silent stream cannot hold the loop.
  std::shared_ptr<const std::atomic<bool>> flag() const { return stopped_; }

  void mark_started();
  void mark_finished();
  // Answers whether the loop finished within `limit`; at once when it never started.
  bool wait_finished(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;  // guards started_ and finished_, and pairs with changed_
  std::condition_variable changed_;
  bool started_ = false;
  bool finished_ = false;
};

struct ReadyClientPauses {
  std::chrono::milliseconds signed_out{3000};     // nobody signed in; after a stream ended
  std::chrono::milliseconds after_failure{5000};  // a connection attempt failed
  // The longest an open stream may stay silent before it counts as dead: after a suspend or a
  // change of network nothing tells the client its connection is gone. The service's keep-alive
  // comments come far more often.
  std::chrono::milliseconds silence_limit{90000};
  // How often an open stream checks that its token still is the signed-in one, so a sign-out or
  // another account's sign-in ends the previous account's stream.
  std::chrono::milliseconds token_check{1000};
};

// The client's loop, on the calling thread, until `stop` is requested. It reads the token afresh
// for every connection, and drops a connection whose token is no longer the signed-in one.
void run_animation_event_client(platform::Toolkit& toolkit,
                                std::shared_ptr<const cloud::AuthState> auth,
                                std::shared_ptr<StopSignal> stop, ReadyClientPauses pauses = {});

// Starts the loop on a detached thread of its own; `stop` ends it, and is marked finished when it
// has. Fails when no thread can be made.
util::Status start_animation_event_client(platform::Toolkit& toolkit,
                                          std::shared_ptr<const cloud::AuthState> auth,
                                          std::shared_ptr<StopSignal> stop,
                                          ReadyClientPauses pauses = {});

}  // namespace purrlo::animation
