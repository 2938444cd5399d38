#pragma once

// Where the cloud calls go: the AI service's base address (overridable through
// DESKTOP_PET_AI_SERVER_URL), the media host, and which addresses are trusted with what.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace purrlo::cloud {

inline constexpr const char* kAiServerUrlVariable = "DESKTOP_PET_AI_SERVER_URL";

// The service addresses the application was built with. Set once at start-up, before any call
// reads them; empty until then.
struct ServiceOrigins {
  std::string ai_server_url;
  std::string media_origin;
};
void set_service_origins(ServiceOrigins origins);
ServiceOrigins service_origins();

// The pieces of an absolute address that trust decisions look at. Scheme and host are lower case;
// the port is the explicit one, else the scheme's default (0 when the scheme has none).
struct UrlParts {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string path;  // as written (still percent-encoded), "/" at least for hierarchical ones
};

// Parses an absolute address with the same parser the HTTP client uses. Fails with the parser's
// text.
util::Result<UrlParts> parse_absolute_url(std::string_view text);

// The AI service's base address: the environment override when it is set and valid UTF-8, else the
// built-in one; every trailing "/" removed, nothing else touched. Read afresh on every call.
std::string base_url();

// The address for a path the AI service handed out: absolute and data addresses stay as they are,
// anything else hangs off the base address with exactly one "/". Empty stays empty.
std::string absolute_ai_url(std::string_view path);

// The media host's origin ("https://" and the host name) and its host name, from the build.
std::string media_origin();
std::string media_host_name();

// A media address the live window may load: "/…" paths become addresses on the media host, and the
// result must be https on exactly the media host. Answers the address text unchanged.
util::Result<std::string> absolute_media_url(std::string_view path);

// A path parameter made safe to put between two "/": every byte outside the unreserved set
// (letters, digits, "-", ".", "_", "~") is percent-encoded, and a segment of only dots is
// encoded whole, so a parameter can never add segments, climb out of its path or start a query.
std::string encode_path_segment(std::string_view segment);

// Whether the login token may be sent to this address: only to the AI service's origin (of the
// current base address) and to the media host over https. Everything else gets no token.
bool may_carry_token(std::string_view url);

}  // namespace purrlo::cloud
