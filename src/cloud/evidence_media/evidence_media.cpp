#include "cloud/evidence_media/evidence_media.h"

#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "cloud/service_call.h"
#include "util/base64.h"
#include "util/files.h"
#include "util/replace_file.h"
#include "util/utf8.h"

namespace purrlo::cloud {

namespace {

bool is_name_character(char c, bool allow_dot_and_underscore) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
    return true;
  return allow_dot_and_underscore && (c == '.' || c == '_');
}

std::string host_of(std::string_view address) {
  auto parts = parse_absolute_url(address);
  return parts ? parts->host : std::string();
}

// Failures of a step, as the user reads them: what failed, then the underlying text.
util::Error step_failed(std::string_view what, const std::string& detail) {
  return util::fail(std::string(what) + "：" + detail);
}

std::string data_address(std::string_view type, std::string_view bytes) {
  std::string address = "data:" + std::string(type) + ";base64,";
  address.reserve(address.size() + util::base64_encoded_size(bytes.size()));
  util::base64_encode_append(bytes, address);
  return address;
}

}  // namespace

std::string image_cache_name(std::string_view url) {
  // The whole address decides: two addresses that differ anywhere (host, query, any segment)
  // never share a file. The extension of the last path segment is kept for the answer's type.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  std::string name;
  if (EVP_Digest(url.data(), url.size(), digest, &digest_size, EVP_sha256(), nullptr) == 1) {
    constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < digest_size; ++i) {
      name += kHex[digest[i] >> 4];
      name += kHex[digest[i] & 0xF];
    }
  }
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  path = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (const auto dot = path.rfind('.'); dot != std::string_view::npos) {
    const std::string extension = util::to_lower_ascii(path.substr(dot + 1));
    for (const char* known : {"jpg", "jpeg", "png", "webp"})
      if (extension == known)
        return name + "." + extension;
  }
  return name;
}

std::optional<std::string> video_cache_name(std::string_view event_id) {
  std::string name;
  for (const char c : event_id) {
    if (is_name_character(c, false))
      name += c;
  }
  if (name.empty())
    return std::nullopt;
  return name + ".mp4";
}

std::string_view cached_image_type(std::string_view file_name) {
  const auto extension = std::filesystem::path(std::string(file_name)).extension().string();
  if (extension == ".png")
    return "image/png";
  if (extension == ".webp")
    return "image/webp";
  return "image/jpeg";
}

std::optional<std::string> accepted_image_type(const std::optional<std::string>& content_type) {
  std::string type = "image/jpeg";
  if (content_type && std::ranges::all_of(*content_type, [](char c) {
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
      }))
    type = content_type->substr(0, content_type->find(';'));
  if (type == "image/png" || type == "image/jpeg" || type == "image/webp")
    return type;
  return std::nullopt;
}

bool is_trusted_image_host(const UrlParts& parts) {
  if (parts.scheme != "https" || parts.host.empty())
    return false;
  // The built-in AI address, never the run-time override.
  const std::string ai_host = host_of(service_origins().ai_server_url);
  const std::string media_host = media_host_name();
  std::string www_host;
  if (const auto dot = ai_host.find('.'); dot != std::string::npos)
    www_host = "www" + ai_host.substr(dot);
  for (const auto& trusted : {ai_host, www_host, media_host}) {
    if (!trusted.empty() && parts.host == trusted)
      return true;
  }
  return false;
}

bool is_trusted_video_host(const UrlParts& parts) {
  const std::string media_host = media_host_name();
  return parts.scheme == "https" && !media_host.empty() && parts.host == media_host;
}

http::ClientSettings event_video_client_settings() {
  return {.connect_limit = std::nullopt, .time_limit = std::chrono::seconds(60)};
}

namespace {

// What one kind of media calls its failures, and how large it may be.
struct MediaKind {
  const char* send_failed;
  const char* status_prefix;
  const char* too_large;
  const char* read_failed;
  std::uint64_t limit;
};

constexpr MediaKind kEvidenceImage{"下载证据图片失败", "证据图片服务返回 HTTP ", "证据图片过大",
                                   "读取证据图片失败", kMaxEvidenceImageBytes};
constexpr MediaKind kEventVideo{"下载视频失败", "视频服务返回 HTTP ", "视频片段过大",
                                "读取视频失败", kMaxEventVideoBytes};

// GETs the address (with the token when there is one) and answers the body. A declared length
// over the limit is refused before reading, and a body that grows past it stops the reading; in
// both cases dropping the response drops the connection. `check_head` may refuse the response
// after its status and length, before the body is read.
util::Result<std::string> download_within(
    const http::ClientSettings& settings, const std::string& url,
    const std::optional<std::string>& token, const MediaKind& kind,
    std::function<util::Status(const http::Response&)> check_head = {}) {
  auto request = http::Request::get(url);
  if (token)
    request.bearer(*token);
  auto answer = call_service({.client = settings,
                              .request = std::move(request),
                              .texts = {.unreachable = std::string(kind.send_failed) + "：{reason}",
                                        .bad_status = std::string(kind.status_prefix) + "{status}",
                                        .unreadable = std::string(kind.read_failed) + "：{reason}",
                                        .too_large = kind.too_large},
                              .max_body = kind.limit,
                              .check_head = std::move(check_head)});
  if (!answer)
    return std::move(answer).take_error();
  return std::move(answer->body);
}

}  // namespace

util::Result<std::string> download_event_image(const http::ClientSettings& settings,
                                               const std::string& url,
                                               const std::optional<std::string>& token,
                                               const std::filesystem::path& cache_file) {
  std::string type;
  auto body = download_within(settings, url, token, kEvidenceImage,
                              [&type](const http::Response& response) -> util::Status {
                                auto accepted =
                                    accepted_image_type(response.header("Content-Type"));
                                if (!accepted)
                                  return util::fail("证据图片格式不受支持");
                                type = std::move(*accepted);
                                return {};
                              });
  if (!body)
    return std::move(body).take_error();
  std::error_code error;
  std::filesystem::create_directories(cache_file.parent_path(), error);
  if (error)
    return step_failed("创建图片缓存失败", util::system_error_text(error.value()));
  if (auto saved = util::replace_file(cache_file, *body); !saved)
    return step_failed("保存图片缓存失败", saved.error());
  return data_address(type, *body);
}

util::Result<std::string> download_event_video(
    const http::ClientSettings& settings, const std::string& url,
    const std::optional<std::string>& token, std::string_view event_id,
    const util::Result<std::filesystem::path>& cache_dir) {
  auto body = download_within(settings, url, token, kEventVideo);
  if (!body)
    return std::move(body).take_error();
  const auto name = video_cache_name(event_id);
  if (!name)
    return util::fail("事件编号无效");
  if (!cache_dir)
    return util::fail(cache_dir.error());
  const auto folder = *cache_dir / "event-videos";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return step_failed("创建视频缓存失败", util::system_error_text(error.value()));
  if (auto saved = util::replace_file(folder / *name, *body); !saved)
    return step_failed("保存视频失败", saved.error());
  return util::base64_encode(*body);
}

util::Result<std::string> prepare_event_image(
    const std::string& url, const std::optional<std::string>& token,
    const util::Result<std::filesystem::path>& cache_dir) {
  auto parts = parse_absolute_url(url);
  if (!parts)
    return util::fail("证据图片地址无效");
  if (!is_trusted_image_host(*parts))
    return util::fail("证据图片来源不受信任");
  if (!cache_dir)
    return util::fail(cache_dir.error());
  const auto name = image_cache_name(url);
  const auto cache_file = *cache_dir / "event-images" / name;
  if (auto cached = util::read_file(cache_file); cached && !cached->empty())
    return data_address(cached_image_type(name), *cached);
  return download_event_image(http::login_client_settings(), url, token, cache_file);
}

util::Result<std::string> prepare_event_video(
    const std::string& event_id, const std::string& url, const std::optional<std::string>& token,
    const util::Result<std::filesystem::path>& cache_dir) {
  auto parts = parse_absolute_url(url);
  if (!parts)
    return util::fail("视频地址无效");
  if (!is_trusted_video_host(*parts))
    return util::fail("视频来源不受信任");
  return download_event_video(event_video_client_settings(), url, token, event_id, cache_dir);
}

}  // namespace purrlo::cloud
