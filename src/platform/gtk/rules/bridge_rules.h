#pragma once

// The rules of the page bridge that need no toolkit: what a page may send, which addresses count
// as app pages, which navigations a view may make, and the scripts that answer pages.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One page call as the relay forwards it: {"id": string, number or null, "command": text, "args":
// object}. A null id is a notice: the command runs and nothing is answered, which spares a page
// that only tells the host something (a new picture, several times a second) the reply's trip.
struct BridgeMessage {
  std::string id_json;  // the id, as JSON, echoed back in the reply; empty for a notice
  std::string command;
  std::string args_json;  // a JSON object ("{}" when the page sent none)
};
util::Result<BridgeMessage> parse_bridge_message(std::string_view text);

// `text` with every lone UTF-16 surrogate escape ("\\ud83d" without its partner) and every byte
// that is not well-formed UTF-8 replaced by U+FFFD. A page string cut in the middle of an emoji
// arrives like that, and a JSON reader refuses the whole message for it.
std::string well_formed_message_text(std::string_view text);

// The rejection for a message the host cannot read as it stands, when its repaired text still
// names a call to answer: {id_json, message}. Nothing when there is no one to answer (no id, or
// a notice).
std::optional<std::pair<std::string, std::string>> unreadable_message_rejection(
    std::string_view text);

// Whether an address is one of the app's own pages (purrlo://localhost/...).
bool is_app_address(std::string_view address);

// Whether a view may navigate to `address`: app pages always, anything else only when it is the
// load the host itself asked for.
bool navigation_allowed(std::string_view address, const std::optional<std::string>& host_load);

// Whether the host itself may load `address` into a view: an app view shows only app pages, and
// an outside view never shows one.
bool host_navigation_allowed(bool app_view, std::string_view address);

// Whether a request of the app's schemes may be answered. Access belongs to the document, not the
// view: only an app view's app document (its files) or the load of that document itself.
bool scheme_request_allowed(bool app_view, std::string_view document_address,
                            std::string_view loading_address, std::string_view request_address);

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

// Reloads of pages whose web process ended, allowed a few at a time so a process that keeps
// crashing does not spin: at most `kMax` within any `kWindow`.
class PageRestarts {
 public:
  static constexpr int kMax = 3;
  static constexpr std::chrono::seconds kWindow{60};
  // Whether a restart at `now` is allowed; an allowed one counts.
  bool take(std::chrono::steady_clock::time_point now);

 private:
  std::vector<std::chrono::steady_clock::time_point> recent_;
};

}  // namespace purrlo::platform
