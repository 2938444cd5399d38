#pragma once

// Test builds only: a Unix socket that speaks newline-delimited JSON, so desktop tests can drive
// the real binary. Each request {"id":…,"command":"…","args":{…}} goes through the same dispatcher
// as a call of the pet page; every emitted event is written to every client as
// {"event":"…","payload":…}. Requests whose command starts with "test:" are the console's own:
//   test:visible_windows {}         the visible window list, as the commands see it
//   test:eval {label, script}       runs `script` (a function body; it may await) in the page
//   test:window {label}             the window's outer frame, visibility and existence
//   test:emit {event, payload}      sends an event to every page
//   test:external_window {label, address}  opens a shown window with outside content
//   test:tray_activate {item}       runs the tray's handler for a menu item id, or for a
//                                   left-button release with item "left_click"

#include <string>

#include "app/build_settings.h"
#include "bridge/dispatcher.h"
#include "platform/toolkit.h"
#include "util/result.h"

namespace purrlo::app {

// Service settings a test run may replace through the environment, so a test can stand up its own
// media host: PURRLO_TEST_MEDIA_ORIGIN (an https origin, a port allowed) and PURRLO_TEST_CA_FILE
// (the certificate authorities every HTTP client then trusts instead of the system's); and its own
// update source and installation: PURRLO_TEST_UPDATER_ENDPOINT (the update manifest's address),
// PURRLO_TEST_UPDATER_PUBLIC_KEY (the key that must have signed the package, as the build setting
// holds it) and PURRLO_TEST_INSTALLED_PROGRAM (the program a test installed from the package,
// which the updater then replaces instead of the system's).
void apply_test_service_settings(BuildSettings& settings);

util::Status start_test_console(platform::Toolkit& toolkit, bridge::Dispatcher& dispatcher,
                                platform::TrayHandlers tray, const std::string& socket_path);

}  // namespace purrlo::app
