/*
 * Provides the file system steps for installing frame packs: swapping paths, checking folders,
 * reading a short text and deleting trees. The functions keep no state of their own, and file
 * system failures come back as values or are dropped.
 */
#include "animation/pack_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.h"
#include "util/utf8.h"

namespace purrlo::animation {

namespace fs = std::filesystem;

// Must be called straight after the failed call, since other library calls may change errno.
util::Error last_system_error() {
  return util::fail(util::system_error_text(errno));
}

util::Result<bool> exchange_paths(const fs::path& first, const fs::path& second) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0)
    return true;
  // These codes are taken as "swap not supported here", which is an answer and not an error.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
    return false;
  return last_system_error();
#elif defined(__APPLE__) && defined(RENAME_SWAP)
  if (::renamex_np(first.c_str(), second.c_str(), RENAME_SWAP) == 0)
    return true;
  if (errno == EINVAL || errno == ENOTSUP)
    return false;
  return last_system_error();
#else
  (void)first;
  (void)second;
  return false;
#endif
}

std::optional<std::size_t> count_entries(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error)
    return std::nullopt;
  std::size_t count = 0;
  for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
    if (error)
      return std::nullopt;
    ++count;
  }
  // A failed increment also turns the iterator into the end iterator, so the loop can stop without
  // reaching the check inside it.
  if (error)
    return std::nullopt;
  return count;
}

bool frames_intact(const fs::path& folder, std::size_t count) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error)
    return false;
  std::size_t seen = 0;
  for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
    if (error)
      return false;
    // Looks at the entry itself, so a symbolic link to a good frame still fails the check.
    const auto status = entries->symlink_status(error);
    if (error || status.type() != fs::file_type::regular || entries->file_size(error) == 0 || error)
      return false;
    ++seen;
  }
  return !error && seen == count;
}

std::string read_trimmed_text(const fs::path& file) {
  auto text = util::read_file(file);
  if (!text)
    return {};
  return std::string(util::trim_white_space(*text));
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace purrlo::animation
