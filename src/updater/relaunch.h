#pragma once

#include <filesystem>

#include "util/result.h"

namespace purrlo::updater {

// Replaces this process with a fresh start of `program`. Answers only when that fails. Every
// descriptor the host opens is close-on-exec, so the new process can claim the single-instance
// and animation ports at once.
util::Status relaunch(const std::filesystem::path& program);

}  // namespace purrlo::updater
