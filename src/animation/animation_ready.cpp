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
    cloud::http::ClientSettings settings{std::chrono::milliseconds(8000), std::nullopt,
                                         stop->flag()};
    auto client = cloud::http::Client::create(settings);
    if (!client) {
      stop->wait_for(pauses.after_failure);
      continue;
    }
    auto request =
        cloud::http::Request::get(fmt::format("{}/api/pet-animation-events", cloud::base_url()));
    request.bearer(std::string(util::trim_white_space(*token)));
    auto response = client->send(std::move(request));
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
