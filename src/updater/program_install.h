#pragma once

// Replacing the installed program with a verified new one. The new file is written beside the old
// one, flushed, given the old one's mode and renamed over it, so at every moment the path holds
// either the whole old program or the whole new one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/file_descriptor.h"
#include "util/result.h"

namespace purrlo::updater {

// Far above any real program; keeps an archive that inflates without end from filling the disk.
inline constexpr std::uint64_t kLargestProgram = 1024ull * 1024 * 1024;

// A file with no name in `folder` (else in the temporary folder): it goes away with its last
// descriptor, whatever ends the process.
util::Result<util::FileDescriptor> anonymous_file(const std::filesystem::path& folder = {});

// Writes all of `bytes` to `file` at its current offset.
util::Status write_all(int file, std::string_view bytes);

// The program file inside a verified update archive (a ZIP archive), by its entry name.
util::Result<std::string> program_from_archive(std::string_view archive, std::string_view entry);
// The same, written to `out` piece by piece instead of held in memory.
util::Status copy_program_from_archive(std::string_view archive, std::string_view entry, int out,
                                       std::uint64_t largest = kLargestProgram);

// Refuses, without touching anything, a target that is not the installed program (`installed`,
// where the package puts it) or whose directory or file the process may not write. Answers the
// target with its links resolved: the file to replace.
util::Result<std::filesystem::path> check_install_target(const std::filesystem::path& target,
                                                         const std::filesystem::path& installed);

// Whether the system's package manager owns `program`: one of the file lists in `package_lists`
// (dpkg's "info/*.list") names a path that is this very file, links resolved.
bool owned_by_package_manager(const std::filesystem::path& program,
                              const std::filesystem::path& package_lists);

util::Status replace_program(const std::filesystem::path& target, std::string_view program);
// The same, copying the new program from the start of `program`.
util::Status replace_program(const std::filesystem::path& target, int program);

// What an install cut short left beside `program` (".<name>.update-<n>"): removed, and their
// count answered. Only regular files of this user are touched.
std::size_t remove_install_leftovers(const std::filesystem::path& program);

}  // namespace purrlo::updater
