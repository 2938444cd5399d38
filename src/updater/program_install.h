#pragma once

// Replacing the installed program with a verified new one. The new file is written beside the old
// one, flushed, given the old one's mode and renamed over it, so at every moment the path holds
// either the whole old program or the whole new one.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace purrlo::updater {

// The program file inside a verified update archive (a ZIP archive), by its entry name.
util::Result<std::string> program_from_archive(std::string_view archive, std::string_view entry);

// Refuses, without touching anything, a target that is not the installed program (`installed`,
// where the package puts it) or whose directory or file the process may not write. Answers the
// target with its links resolved: the file to replace.
util::Result<std::filesystem::path> check_install_target(const std::filesystem::path& target,
                                                         const std::filesystem::path& installed);

util::Status replace_program(const std::filesystem::path& target, std::string_view program);

}  // namespace purrlo::updater
