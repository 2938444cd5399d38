#include "platform/gtk/rules/web_sandbox.h"

#include <array>
#include <filesystem>

namespace purrlo::platform {

std::optional<std::string> wayland_socket_for_sandbox(bool wayland_in_use,
                                                      std::string_view wayland_display) {
  if (!wayland_in_use || wayland_display.empty() || wayland_display.front() != '/')
    return std::nullopt;
  const auto path = std::filesystem::path(wayland_display).lexically_normal();
  // WebKit takes neither the root nor the kernel's trees and ends the app when asked to.
  if (path == path.root_path())
    return std::nullopt;
  const auto top = *std::next(path.begin());
  constexpr std::array<std::string_view, 3> kRefused = {"proc", "sys", "dev"};
  for (const auto refused : kRefused) {
    if (top == refused)
      return std::nullopt;
  }
  return path.string();
}

}  // namespace purrlo::platform
