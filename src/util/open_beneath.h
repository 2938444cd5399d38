#pragma once

// Opening a file below a trusted folder by names that come from outside, so that no symbolic
// link, wherever it sits on the way, can lead the open anywhere else.

#include <filesystem>
#include <span>
#include <string_view>

#include "util/file_descriptor.h"
#include "util/result.h"

namespace purrlo::util {

// Opens root/names[0]/…/names[n-1] read-only, non-blocking, close-on-exec, following no symbolic
// link below `root` (the root itself is trusted and may be one). Every name must be one plain
// path component: not empty, no "/", not "." or "..". Uses openat2() with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else open_beneath_stepwise().
Result<FileDescriptor> open_beneath(const std::filesystem::path& root,
                                    std::span<const std::string_view> names);

// The same, one component at a time with openat() and O_NOFOLLOW: for kernels without openat2().
Result<FileDescriptor> open_beneath_stepwise(const std::filesystem::path& root,
                                             std::span<const std::string_view> names);

}  // namespace purrlo::util
