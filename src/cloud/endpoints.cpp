#include "cloud/endpoints.h"

#include <mutex>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "util/utf8.h"

namespace purrlo::cloud {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> url_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, flags) != CURLUE_OK || raw == nullptr)
    return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

// "scheme:" as the URL standard spells a scheme: a letter, then letters, digits, "+", "-", ".".
std::optional<std::string> leading_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::nullopt;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_letter(text[0]))
    return std::nullopt;
  for (const char c : text.substr(0, colon))
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  return util::to_lower_ascii(text.substr(0, colon));
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Scheme, host and port: what makes two addresses the same party.
std::string origin_key(const UrlParts& parts) {
  return parts.scheme + "://" + parts.host + ":" + std::to_string(parts.port);
}

std::string origin_key_of(std::string_view url) {
  auto parts = parse_absolute_url(url);
  if (!parts || parts->host.empty())
    return {};
  return origin_key(*parts);
}

}  // namespace

util::Result<UrlParts> parse_absolute_url(std::string_view text) {
  UrlHandle handle(curl_url());
  if (!handle)
    return util::fail("out of memory");
  const std::string copy(text);
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) {
    // Addresses like "data:…" or "mailto:…" have no authority part but are still absolute
    // addresses; they parse to a scheme without a host.
    if (auto scheme = leading_scheme(text);
        scheme && !is_special_scheme(*scheme) && text.substr(scheme->size() + 1, 2) != "//")
      return UrlParts{*scheme, {}, 0, {}};
    return util::fail(curl_url_strerror(code));
  }
  UrlParts parts;
  parts.scheme = util::to_lower_ascii(url_part(handle.get(), CURLUPART_SCHEME).value_or(""));
  parts.host = util::to_lower_ascii(url_part(handle.get(), CURLUPART_HOST).value_or(""));
  if (auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT))
    parts.port = std::atoi(port->c_str());
  parts.path = url_part(handle.get(), CURLUPART_PATH).value_or("");
  if (parts.host.empty() && is_special_scheme(parts.scheme) && parts.scheme != "file")
    return util::fail("address without a host");
  return parts;
}

namespace {

std::mutex origins_lock;  // guards configured_origins
ServiceOrigins configured_origins;

}  // namespace

void set_service_origins(ServiceOrigins origins) {
  std::lock_guard guard(origins_lock);
  configured_origins = std::move(origins);
}

ServiceOrigins service_origins() {
  std::lock_guard guard(origins_lock);
  return configured_origins;
}

std::string base_url() {
  std::string base;
  const char* variable = std::getenv(kAiServerUrlVariable);
  if (variable != nullptr && util::is_valid_utf8(variable))
    base = variable;
  else
    base = service_origins().ai_server_url;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

std::string absolute_ai_url(std::string_view path) {
  if (path.empty())
    return {};
  if (path.starts_with("http://") || path.starts_with("https://") || path.starts_with("data:"))
    return std::string(path);
  while (path.starts_with('/'))
    path.remove_prefix(1);
  return base_url() + "/" + std::string(path);
}

std::string media_origin() {
  std::string origin = service_origins().media_origin;
  while (!origin.empty() && origin.back() == '/')
    origin.pop_back();
  return origin;
}

std::string media_host_name() {
  auto parts = parse_absolute_url(media_origin());
  return parts ? parts->host : std::string();
}

util::Result<std::string> absolute_media_url(std::string_view path) {
  std::string candidate =
      path.starts_with('/') ? media_origin() + std::string(path) : std::string(path);
  // The web view reads addresses by the URL standard, which takes "\\" for "/" and drops tabs and
  // line breaks; the client's parser does neither. An address the two could read as different
  // hosts is no valid media address.
  const bool ambiguous = std::ranges::any_of(candidate, [](char c) {
    return c == '\\' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
  });
  auto parts = parse_absolute_url(candidate);
  if (candidate.empty() || ambiguous || !parts)
    return util::fail("媒体地址无效");
  const std::string media_host = media_host_name();
  if (parts->scheme != "https" || media_host.empty() || parts->host != media_host)
    return util::fail("媒体来源不受信任");
  return candidate;
}

std::string encode_path_segment(std::string_view segment) {
  const bool only_dots =
      !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~' ||
                            (c == '.' && !only_dots);
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

bool may_carry_token(std::string_view url) {
  const std::string target = origin_key_of(url);
  if (target.empty())
    return false;
  return target == origin_key_of(base_url()) || target == origin_key_of(media_origin());
}

}  // namespace purrlo::cloud
