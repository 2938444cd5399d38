#pragma once

// What WebKit's web process sandbox must be given beyond what it binds by itself.

#include <optional>
#include <string>
#include <string_view>

namespace purrlo::platform {

// The Wayland socket to add to the sandbox. WebKit binds the display's socket only as a name
// inside the runtime folder, while libwayland also takes WAYLAND_DISPLAY as a full path; left out,
// no web process can reach the display and WebKit ends the whole app when the first one fails to
// start. Nothing off Wayland, for a plain name, or for a path the sandbox cannot take.
std::optional<std::string> wayland_socket_for_sandbox(bool wayland_in_use,
                                                      std::string_view wayland_display);

}  // namespace purrlo::platform
