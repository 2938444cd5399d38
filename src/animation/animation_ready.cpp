#include "animation/animation_ready.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "cloud/http.h"
#include "platform/toolkit.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace purrlo::animation {

namespace {

constexpr std::string_view kDataPrefix = "data: ";

// Watches one open stream from a thread of its own and cancels its transfer once the client must
// stop or the signed-in token is no longer the one the stream was opened with.
class StreamWatch {
 public:
  StreamWatch(std::shared_ptr<const cloud::AuthState> auth, std::string token,
              std::shared_ptr<StopSignal> stop, std::chrono::milliseconds period)
      : auth_(std::move(auth)), token_(std::move(token)), stop_(std::move(stop)) {
    try {
      thread_ = std::thread([this, period] { watch(period); });
    } catch (const std::system_error&) {
      // Without a watcher the stream still ends on silence or at its end.
    }
  }
  StreamWatch(const StreamWatch&) = delete;
  StreamWatch& operator=(const StreamWatch&) = delete;
  ~StreamWatch() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }

  std::shared_ptr<const std::atomic<bool>> cancelled() const { return cancelled_; }
  bool token_changed() const { return token_changed_.load(); }

 private:
  void watch(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, period, [this] { return finished_; })) {
      if (stop_->stop_requested()) {
        cancelled_->store(true);
        return;
      }
      if (auth_->get() != token_) {
        token_changed_.store(true);
        cancelled_->store(true);
        return;
      }
    }
  }

  std::shared_ptr<const cloud::AuthState> auth_;
  const std::string token_;
  std::shared_ptr<StopSignal> stop_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> token_changed_{false};
  std::mutex mutex_;  // guards finished_, pairs with changed_
  std::condition_variable changed_;
  bool finished_ = false;
  std::thread thread_;  // joined before anything above goes
};

}  // namespace

void to_json(nlohmann::ordered_json& json, const AnimationReadyEvent& event) {
  json = nlohmann::ordered_json{
      {"type", event.type},
      {"petIdentityId", event.pet_identity_id},
      {"animationVersion", event.animation_version},
      {"jobId", event.job_id},
      {"action", event.action},
      {"complete", event.complete},
  };
}

std::optional<AnimationReadyEvent> parse_animation_ready_line(std::string_view line) {
  if (line.size() <= kDataPrefix.size() || !line.starts_with(kDataPrefix))
    return std::nullopt;
  const auto value = util::parse_outside_json(line.substr(kDataPrefix.size()));
  if (value.is_discarded() || !value.is_object())
    return std::nullopt;
  AnimationReadyEvent event;
  const auto read_text = [&](std::string_view key, std::string& into) {
    const auto found = value.find(key);
    if (found == value.end())
      return true;
    if (!found->is_string())
      return false;
    into = found->get<std::string>();
    return true;
  };
  if (!read_text("type", event.type) || !read_text("petIdentityId", event.pet_identity_id) ||
      !read_text("animationVersion", event.animation_version) ||
      !read_text("jobId", event.job_id) || !read_text("action", event.action))
    return std::nullopt;
  if (const auto found = value.find("complete"); found != value.end()) {
    if (!found->is_boolean())
      return std::nullopt;
    event.complete = found->get<bool>();
  }
  return event;
}

void StopSignal::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_->store(true);
  }
  changed_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, duration, [this] { return stopped_->load(); });
}

void StopSignal::mark_started() {
  std::lock_guard lock(mutex_);
  started_ = true;
}

void StopSignal::mark_finished() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::wait_finished(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return finished_ || !started_; });
}

void run_animation_event_client(platform::Toolkit& toolkit,
                                std::shared_ptr<const cloud::AuthState> auth,
                                std::shared_ptr<StopSignal> stop, ReadyClientPauses pauses) {
  while (!stop->stop_requested()) {
    const auto token = auth->get();
    if (!token) {
      stop->wait_for(pauses.signed_out);
      continue;
    }
    const StreamWatch watch(auth, *token, stop, pauses.token_check);
    // The silence limit covers the wait for the answer's head and every wait for more of the body.
    cloud::http::ClientSettings settings{std::chrono::milliseconds(8000), pauses.silence_limit,
                                         watch.cancelled()};
    auto client = cloud::http::Client::create(settings);
    if (!client) {
      stop->wait_for(pauses.after_failure);
      continue;
    }
    auto request =
        cloud::http::Request::get(fmt::format("{}/api/pet-animation-events", cloud::base_url()));
    request.bearer(std::string(util::trim_white_space(*token)));
    auto response = client->send(std::move(request));
    if (watch.token_changed())
      continue;  // a sign-out or another account: start over with whatever is signed in now
    if (!response || !response->is_success()) {
      stop->wait_for(pauses.after_failure);
      continue;
    }
    while (!stop->stop_requested()) {
      auto line = response->read_line();
      if (!line || !*line)
        break;
      if (auto event = parse_animation_ready_line(**line))
        toolkit.emit(kCustomAnimationReadyEvent,
                     util::to_json_text(nlohmann::ordered_json(*event)));
    }
    if (!watch.token_changed())
      stop->wait_for(pauses.signed_out);
  }
}

util::Status start_animation_event_client(platform::Toolkit& toolkit,
                                          std::shared_ptr<const cloud::AuthState> auth,
                                          std::shared_ptr<StopSignal> stop,
                                          ReadyClientPauses pauses) {
  stop->mark_started();
  try {
    std::thread([&toolkit, auth = std::move(auth), stop, pauses] {
      run_animation_event_client(toolkit, auth, stop, pauses);
      stop->mark_finished();
    }).detach();
  } catch (const std::system_error& error) {
    stop->mark_finished();
    return util::fail(error.what());
  }
  return {};
}

}  // namespace purrlo::animation
