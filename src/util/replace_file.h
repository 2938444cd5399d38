#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace purrlo::util {

// Writes the content to a temporary file beside `path` and renames it over `path`, so a crash or
// a full disk leaves the old file or none, never a part of the new one. Creates missing parent
// folders first.
Status replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace purrlo::util
