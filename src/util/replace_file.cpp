#include "util/replace_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "util/files.h"

namespace purrlo::util {

Status replace_file(const std::filesystem::path& path, std::string_view content) {
  std::error_code error;
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path(), error);
  static std::atomic<unsigned> counter{0};
  auto temporary = path;
  temporary += fmt::format(".{}-{}.part", ::getpid(), counter.fetch_add(1));
  const int descriptor =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_TRUNC, 0644);
  if (descriptor < 0)
    return fail(system_error_text(errno));
  auto written = write_all(descriptor, content);
  if (written && ::fsync(descriptor) != 0)
    written = fail(system_error_text(errno));
  if (::close(descriptor) != 0 && written)
    written = fail(system_error_text(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
    written = fail(system_error_text(errno));
  if (!written)
    std::filesystem::remove(temporary, error);
  return written;
}

}  // namespace purrlo::util
