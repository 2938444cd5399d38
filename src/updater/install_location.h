#pragma once

#include <string_view>

namespace purrlo::updater {

// Where the package installs the program: the only file the updater replaces (a build setting).
std::string_view installed_program_path();

}  // namespace purrlo::updater
