/*
 * Chooses how web pages are painted from the display's abilities and a major and minor version.
 * render_node_drivers collects driver names from sysfs, gl_compositing_pays_off judges such a
 * list, and choose_web_painting joins that verdict with the version rule.
 */
#include "platform/gtk/rules/compositing.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace purrlo::platform {

namespace {

// Render nodes that are no GPU, or a virtual one whose GL ends up in software on the host.
constexpr std::array<std::string_view, 7> kSoftwareDrivers = {
    "vgem", "vkms", "virtio_gpu", "vmwgfx", "simpledrm", "udl", "evdi"};

}  // namespace

bool gl_compositing_pays_off(const DisplayGraphics& graphics) {
  if (!graphics.direct_rendering)
    return false;
  // One driver outside the list is enough; an empty list gives false.
  return std::any_of(graphics.render_node_drivers.begin(), graphics.render_node_drivers.end(),
                     [](const std::string& driver) {
                       return !driver.empty() &&
                              std::find(kSoftwareDrivers.begin(), kSoftwareDrivers.end(), driver) ==
                                  kSoftwareDrivers.end();
                     });
}

bool software_painting_keeps_transparency(unsigned major, unsigned minor) {
  if (major != 2)
    return major > 2;
  // Within major 2, minors 46 to 53 lose transparency.
  return minor < 46 || minor >= 54;
}

WebPainting choose_web_painting(const DisplayGraphics& graphics, unsigned major, unsigned minor) {
  const bool hardware = gl_compositing_pays_off(graphics);
  // Both flags can be true: without hardware, a composited display on 2.50 gets GL compositing
  // with CPU drawing.
  return {.gl_compositing = hardware || (graphics.composited &&
                                         !software_painting_keeps_transparency(major, minor)),
          .cpu_drawing = !hardware};
}

std::vector<std::string> render_node_drivers() {
  std::vector<std::string> drivers;
  std::error_code error;
  // A failure to open or advance ends the loop, returning the names found so far.
  for (std::filesystem::directory_iterator entry("/sys/class/drm", error), end;
       !error && entry != end; entry.increment(error)) {
    if (!entry->path().filename().string().starts_with("renderD"))
      continue;
    // A separate error code lets a node without a driver link be skipped without ending the loop.
    std::error_code link_error;
    const auto driver =
        std::filesystem::read_symlink(entry->path() / "device" / "driver", link_error);
    if (!link_error)
      drivers.push_back(driver.filename().string());
  }
  return drivers;
}

}  // namespace purrlo::platform
