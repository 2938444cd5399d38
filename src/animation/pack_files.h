#pragma once

// File steps shared by the pack installers: whole writes, folder swaps that a reader never sees
// half done, and the small text files that record what is installed.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace purrlo::animation {

// The operating system's text for the current errno.
util::Error last_system_error();

// Swaps two existing paths in one step. Answers false when the file system cannot do that (the
// caller then falls back to two renames); a real failure answers the operating system's text.
util::Result<bool> exchange_paths(const std::filesystem::path& first,
                                  const std::filesystem::path& second);

// The number of entries of any kind in a folder; nothing when it cannot be listed.
std::optional<std::size_t> count_entries(const std::filesystem::path& folder);

// Whether a frames folder holds exactly `count` entries, each a regular file with some content. A
// power cut can leave a folder whose names all made it to the disk but not its files' data.
bool frames_intact(const std::filesystem::path& folder, std::size_t count);

// A small text file with white space trimmed; empty when missing or unreadable.
std::string read_trimmed_text(const std::filesystem::path& file);

// Deletes a file or a folder with everything in it, ignoring errors.
void remove_quietly(const std::filesystem::path& path);

}  // namespace purrlo::animation
