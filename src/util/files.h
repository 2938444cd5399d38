#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace purrlo::util {

Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the file in place (no temporary file), creating missing parent folders first.
Status write_file(const std::filesystem::path& path, std::string_view content);

// Writes every byte to a POSIX file descriptor, retrying short and interrupted writes. Fails with
// the operating system's text.
Status write_all(int descriptor, std::string_view bytes);

// The operating system's text for errno, as shown to users after a failing file step.
std::string system_error_text(int error_number);

}  // namespace purrlo::util
