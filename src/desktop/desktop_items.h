#pragma once

// The icons on the desktop, as the Finder reports them through the script runner "osascript".
// Where there is no such runner (Linux), there are simply no icons.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace purrlo::desktop {

struct DesktopItem {
  std::string name;
  std::int32_t x = 0;  // Finder desktop coordinates (points)
  std::int32_t y = 0;
  friend bool operator==(const DesktopItem&, const DesktopItem&) = default;
};

// The Finder script: one line per item, name TAB x TAB y, in the Finder's order.
extern const std::string_view kDesktopItemsScript;

// Lines of name TAB x TAB y; lines with fewer fields or coordinates that are not 32-bit decimal
// integers are skipped. Invalid UTF-8 is replaced.
std::vector<DesktopItem> parse_desktop_items(std::string_view output);

// Runs `program` with "-e" and the script and parses what it prints. A program that cannot be
// started or exits with a failure gives no items.
std::vector<DesktopItem> run_desktop_items_script(const std::string& program = "osascript");

using DesktopItemsSource = std::function<std::vector<DesktopItem>()>;

}  // namespace purrlo::desktop
