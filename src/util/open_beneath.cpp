#include "util/open_beneath.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <string>

#include "util/files.h"

namespace purrlo::util {

namespace {

constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

Error errno_error() {
  return fail(system_error_text(errno));
}

bool plain_names(std::span<const std::string_view> names) {
  if (names.empty())
    return false;
  for (const auto name : names)
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
      return false;
  return true;
}

Result<FileDescriptor> open_root(const std::filesystem::path& root) {
  FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder)
    return errno_error();
  return folder;
}

}  // namespace

Result<FileDescriptor> open_beneath_stepwise(const std::filesystem::path& root,
                                             std::span<const std::string_view> names) {
  if (!plain_names(names))
    return fail("not a plain path below the folder");
  auto folder = open_root(root);
  if (!folder)
    return folder;
  FileDescriptor current = std::move(*folder);
  for (std::size_t index = 0; index + 1 < names.size(); ++index) {
    const std::string name(names[index]);
    FileDescriptor next(
        ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next)
      return errno_error();
    current = std::move(next);
  }
  const std::string last(names.back());
  FileDescriptor file(::openat(current.get(), last.c_str(), kFileFlags | O_NOFOLLOW));
  if (!file)
    return errno_error();
  return file;
}

Result<FileDescriptor> open_beneath(const std::filesystem::path& root,
                                    std::span<const std::string_view> names) {
#if defined(__linux__) && defined(SYS_openat2)
  if (!plain_names(names))
    return fail("not a plain path below the folder");
  auto folder = open_root(root);
  if (!folder)
    return folder;
  std::string relative;
  for (const auto name : names) {
    if (!relative.empty())
      relative += '/';
    relative += name;
  }
  open_how how{};
  how.flags = kFileFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long opened = ::syscall(SYS_openat2, folder->get(), relative.c_str(), &how, sizeof how);
  if (opened >= 0)
    return FileDescriptor(static_cast<int>(opened));
  // Older kernels, and sandboxes that filter the call, refuse it as such; do it by hand then.
  if (errno != ENOSYS && errno != EPERM && errno != E2BIG)
    return errno_error();
#endif
  return open_beneath_stepwise(root, names);
}

}  // namespace purrlo::util
