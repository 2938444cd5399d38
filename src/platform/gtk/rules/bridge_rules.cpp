/*
 * Text and address rules between a page and its host, free of toolkit calls. Inbound text goes
 * through parse_bridge_message, and unreadable_message_rejection runs that same parser over
 * repaired text to find an id to answer. Outbound, reply_script and event_script build JavaScript
 * in which data travels only as escaped string literals. The navigation and request checks all
 * rest on the prefix test in is_app_address. Only PageRestarts keeps state between calls.
 */
#include "platform/gtk/rules/bridge_rules.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#include "util/json_text.h"
#include "util/utf8.h"

namespace purrlo::platform {

using nlohmann::json;

// The protocol and handler name are spelled out inside the script, so they must be changed
// together with kAppScheme and kBridgeHandlerName.
std::string_view bridge_relay_script() {
  return R"js((() => {
  if (location.protocol !== 'purrlo:') return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.purrlo;
  if (!channel) return;
  document.addEventListener('purrlo:invoke', (event) => {
    if (typeof event.detail === 'string') channel.postMessage(event.detail);
  });
})();)js";
}

util::Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  const json message = util::parse_outside_json(text);
  if (!message.is_object())
    return util::fail("bridge message is not a JSON object");
  const auto id = message.find("id");
  // A missing id is an error, while an explicit null passes as a notice.
  if (id == message.end() || !(id->is_string() || id->is_number() || id->is_null()))
    return util::fail("bridge message has no id");
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string() || command->get<std::string>().empty())
    return util::fail("bridge message has no command");
  BridgeMessage parsed;
  // dump() keeps the JSON type: 7 stays 7 and "7" keeps its quotes, so the page gets back the id
  // it sent.
  if (!id->is_null())
    parsed.id_json = id->dump();
  parsed.command = command->get<std::string>();
  const auto args = message.find("args");
  if (args == message.end() || args->is_null())
    parsed.args_json = "{}";
  else
    parsed.args_json = args->dump();  // the dispatcher rejects anything but an object
  return parsed;
}

namespace {

// The code unit of a \uXXXX escape at the start of `text`.
std::optional<unsigned> unicode_escape(std::string_view text) {
  // The length test comes first because the loop below reads up to index 5.
  if (text.size() < 6 || text[0] != '\\' || text[1] != 'u')
    return std::nullopt;
  unsigned value = 0;
  for (std::size_t at = 2; at < 6; ++at) {
    const char c = text[at];
    // Each digit shifts the earlier ones up four bits: d83d grows as 0xD, 0xD8, 0xD83, 0xD83D.
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return value;
}

bool high_surrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool low_surrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string well_formed_message_text(std::string_view raw) {
  const std::string text = util::utf8_lossy(raw);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = std::string_view(text).substr(at);
    if (rest[0] == '\\' && rest.size() >= 2) {
      const auto unit = unicode_escape(rest);
      if (unit && high_surrogate(*unit)) {
        // unicode_escape succeeded, so `rest` holds at least six characters and substr(6) cannot
        // throw.
        const auto next = unicode_escape(rest.substr(6));
        if (next && low_surrogate(*next)) {
          out.append(rest.substr(0, 12));
          at += 12;
        } else {
          out += "\\ufffd";
          at += 6;
        }
      } else if (unit && low_surrogate(*unit)) {
        out += "\\ufffd";
        at += 6;
      } else {
        // Any other escape (an escaped backslash too) is two characters that start no surrogate.
        out.append(rest.substr(0, 2));
        at += 2;
      }
      continue;
    }
    // A lone backslash at the very end also lands here and is copied as it is.
    out.push_back(rest[0]);
    at += 1;
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> unreadable_message_rejection(
    std::string_view text) {
  // An empty id_json means a notice; an empty string id dumps as two quotes and still gets its
  // answer.
  auto repaired = parse_bridge_message(well_formed_message_text(text));
  if (!repaired || repaired->id_json.empty())
    return std::nullopt;
  return std::pair{repaired->id_json, "命令 " + repaired->command + " 的参数含有无效的文本"};
}

bool is_app_address(std::string_view address) {
  return address.starts_with(kAppOrigin);
}

bool navigation_allowed(std::string_view address, const std::optional<std::string>& host_load) {
  if (is_app_address(address))
    return true;
  // The whole address must match, and an empty host load permits nothing, not even an empty
  // address.
  return host_load && !host_load->empty() && address == *host_load;
}

bool host_navigation_allowed(bool app_view, std::string_view address) {
  return app_view == is_app_address(address);
}

bool scheme_request_allowed(bool app_view, std::string_view document_address,
                            std::string_view loading_address, std::string_view request_address) {
  if (!app_view)
    return false;
  // Once an app document is in place, the request address no longer matters.
  if (is_app_address(document_address))
    return true;
  // Before its first page the view holds no document of anyone's.
  return is_app_address(request_address) &&
         (document_address.empty() || request_address == loading_address);
}

std::string page_address(std::string_view page, bool external) {
  if (external || page.find("://") != std::string_view::npos)
    return std::string(page);
  while (page.starts_with('/'))
    page.remove_prefix(1);
  return std::string(kAppOrigin) + std::string(page);
}

std::string js_string_literal(std::string_view text) {
  // JSON's escaping, plus the two line separators older engines refuse in literals.
  std::string literal =
      json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(literal.size());
  for (std::size_t i = 0; i < literal.size(); ++i) {
    // compare() clamps at the end of the string, so the last bytes need no range check. On a
    // match, i += 2 and the loop's own step pass all three bytes.
    if (literal.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (literal.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out.push_back(literal[i]);
    }
  }
  return out;
}

namespace {

// A JSON text as a JavaScript value: parsed in the page, so a malformed text cannot become code.
std::string json_value_expression(std::string_view json_text) {
  // JSON.parse throws on an empty string, so empty text becomes null.
  if (json_text.empty())
    return "null";
  return "JSON.parse(" + js_string_literal(json_text) + ")";
}

}  // namespace

// With id 7, ok and an empty value, this yields window.__PURRLO__?.reply(JSON.parse("7"), true,
// null); and the ?. makes it do nothing on a page without that object.
std::string reply_script(std::string_view id_json, bool ok, std::string_view value_or_message) {
  const std::string value =
      ok ? json_value_expression(value_or_message) : js_string_literal(value_or_message);
  return "window.__PURRLO__?.reply(" + json_value_expression(id_json) + ", " +
         (ok ? "true" : "false") + ", " + value + ");";
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__PURRLO__?.emit(" + js_string_literal(event) + ", " +
         json_value_expression(payload_json) + ");";
}

std::string_view mime_essence(std::string_view mime_type) {
  auto end = mime_type.find(';');
  // Without a semicolon `end` is npos, and substr takes the whole text.
  auto essence = mime_type.substr(0, end);
  while (!essence.empty() && essence.back() == ' ')
    essence.remove_suffix(1);
  return essence;
}

bool PageRestarts::take(std::chrono::steady_clock::time_point now) {
  // A restart exactly kWindow old no longer counts. A refused one is not recorded, so asking again
  // does not lengthen the wait: after restarts at 0, 10 and 20 s, 59 s is refused and 60 s
  // allowed.
  std::erase_if(recent_, [&](auto at) { return now - at >= kWindow; });
  if (static_cast<int>(recent_.size()) >= kMax)
    return false;
  recent_.push_back(now);
  return true;
}

}  // namespace purrlo::platform
