#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/toolkit.h"

namespace purrlo::platform {

// The desktop's own open dialog for one file, modal to `parent` when there is one. `done` gets the
// chosen path, or nothing when the user cancels.
void open_file_dialog(GtkWindow* parent, const std::vector<FileFilter>& filters,
                      std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace purrlo::platform
