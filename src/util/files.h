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

// Flushes a file's data to the disk. Fails with the operating system's text.
Status sync_file(int descriptor);

// Flushes a folder's entries (new, renamed and deleted names) to the disk, so a rename in it
// survives a power cut. Fails with the operating system's text.
Status sync_directory(const std::filesystem::path& folder);

// Replaces the file in one step: the content goes to a temporary file beside it, which is flushed
// and renamed over the file, and the folder is flushed. A power cut leaves the old or the new
// content, never an empty or half-written file. The folder must exist.
Status write_file_durably(const std::filesystem::path& path, std::string_view content);

// The operating system's text for errno, as shown to users after a failing file step.
std::string system_error_text(int error_number);

}  // namespace purrlo::util
