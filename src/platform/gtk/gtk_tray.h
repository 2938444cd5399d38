#pragma once

// The tray icon and its menu, through the desktop's status-notifier host (libayatana-appindicator).
// Without a host the indicator stays invisible and the pet goes on. Event-loop thread only.

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/toolkit.h"

namespace purrlo::platform {

class Tray {
 public:
  // The icon is written under `icon_folder`, since indicators take icons by file name.
  static Result<std::unique_ptr<Tray>> create(const TrayDefinition& definition,
                                              TrayHandlers handlers,
                                              const std::filesystem::path& icon_folder,
                                              const std::string& application_id);
  ~Tray();

  // The check mark of a check item; its handler is not run for the change.
  void set_checked(std::string_view item_id, bool checked);

 private:
  Tray() = default;
  struct Native;
  std::unique_ptr<Native> native_;
  TrayHandlers handlers_;
};

}  // namespace purrlo::platform
