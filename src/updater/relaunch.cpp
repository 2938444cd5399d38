/*
 * Swaps the running process image through execv, passing the program's path as its sole argument
 * and keeping the environment.
 */
#include "updater/relaunch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace purrlo::updater {

util::Status relaunch(const std::filesystem::path& program) {
  std::string path = program.string();
  char* const arguments[] = {path.data(), nullptr};
  ::execv(path.c_str(), arguments);
  return util::fail("无法重新启动：" + std::string(std::strerror(errno)));
}

}  // namespace purrlo::updater
