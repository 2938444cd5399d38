#pragma once

// The rules of the page bridge that need no toolkit: what a page may send, which addresses count
// as app pages, which navigations a view may make, and the scripts that answer pages.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace purrlo::platform {

inline constexpr std::string_view kAppScheme = "purrlo";
inline constexpr std::string_view kFileScheme = "asset";
inline constexpr std::string_view kAppOrigin = "purrlo://localhost/";
inline constexpr std::string_view kFileOrigin = "asset://localhost/";
inline constexpr const char* kBridgeHandlerName = "purrlo";
inline constexpr const char* kBridgeWorldName = "purrlo-bridge";

// Runs in the bridge's own script world, top frame only, at document start. Page scripts cannot
// reach that world, so only this relay can post to the host, and only from an app page.
std::string_view bridge_relay_script();

// One page call as the relay forwards it: {"id": string or number, "command": text, "args":
// object}.
struct BridgeMessage {
  std::string id_json;  // the id, as JSON, echoed back in the reply
  std::string command;
  std::string args_json;  // a JSON object ("{}" when the page sent none)
};
util::Result<BridgeMessage> parse_bridge_message(std::string_view text);

// Whether an address is one of the app's own pages (purrlo://localhost/...).
bool is_app_address(std::string_view address);

// Whether a view may navigate to `address`: app pages always, anything else only when it is the
// load the host itself asked for.
bool navigation_allowed(std::string_view address, const std::optional<std::string>& host_load);

// The address a window's page setting stands for: an app page name becomes
// purrlo://localhost/<page>.
std::string page_address(std::string_view page, bool external);

// A JavaScript string literal (double-quoted) holding exactly `text`.
std::string js_string_literal(std::string_view text);

// The script that settles a page's call: the value is the JSON result when ok, else the message.
std::string reply_script(std::string_view id_json, bool ok, std::string_view value_or_message);
// The script that hands an event to a page.
std::string event_script(std::string_view event, std::string_view payload_json);

// The header part of a MIME type ("text/html; charset=utf-8" -> "text/html").
std::string_view mime_essence(std::string_view mime_type);

}  // namespace purrlo::platform
