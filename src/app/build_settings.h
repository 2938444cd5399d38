#pragma once

#include <string_view>

namespace purrlo::app {

// Values fixed when the host is built (CMake cache variables). One small generated source holds
// them, so changing one rebuilds a single file.
struct BuildSettings {
  std::string_view application_id;
  std::string_view product_name;
  std::string_view version;
  std::string_view ai_server_url;
  std::string_view media_origin;
  std::string_view website_origin;
  std::string_view updater_endpoint;
  std::string_view updater_public_key;
  // Where the package installs the program: the only file the updater replaces.
  std::string_view installed_program;
};

const BuildSettings& build_settings();

}  // namespace purrlo::app
