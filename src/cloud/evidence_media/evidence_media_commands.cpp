#include "cloud/evidence_media/evidence_media_commands.h"

#include "bridge/bind.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/evidence_media/evidence_media.h"

namespace purrlo::cloud {

namespace {

struct Context {
  std::shared_ptr<AuthState> auth;
  util::Result<std::filesystem::path> cache_dir;
};

util::Result<std::string> image(const Context& context, std::string url) {
  return prepare_event_image(url, context.auth->get(), context.cache_dir);
}

util::Result<std::string> video(const Context& context, std::string event_id, std::string url) {
  return prepare_event_video(event_id, url, context.auth->get(), context.cache_dir);
}

}  // namespace

std::vector<bridge::CommandRow> evidence_media_commands(
    std::shared_ptr<AuthState> auth, util::Result<std::filesystem::path> cache_dir) {
  using bridge::command;
  using bridge::RunsOn;
  const Context context{std::move(auth), std::move(cache_dir)};
  return {
      command<&image>("prepare_event_image", RunsOn::Worker, context, "url"),
      command<&video>("prepare_event_video", RunsOn::Worker, context, "eventId", "url"),
  };
}

}  // namespace purrlo::cloud
