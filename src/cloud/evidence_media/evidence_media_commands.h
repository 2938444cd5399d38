#pragma once

// `prepare_event_image` and `prepare_event_video`, on workers: both wait on the network.

#include <filesystem>
#include <memory>
#include <vector>

#include "bridge/command.h"
#include "util/result.h"

namespace purrlo::cloud {

class AuthState;

// `cache_dir` is the application's cache folder (or why there is none).
std::vector<bridge::CommandRow> evidence_media_commands(
    std::shared_ptr<AuthState> auth, util::Result<std::filesystem::path> cache_dir);

}  // namespace purrlo::cloud
