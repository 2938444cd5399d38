#include "app/web_content.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "util/media_types.h"
#include "util/open_beneath.h"

namespace purrlo::app {

namespace {

platform::SchemeResponse plain(int status, std::string body) {
  platform::SchemeResponse response;
  response.status = status;
  response.mime_type = "text/plain; charset=utf-8";
  response.body = std::move(body);
  return response;
}

std::string without_query(std::string_view path) {
  const auto end = path.find_first_of("?#");
  return std::string(path.substr(0, end));
}

std::string origin_of(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos)
    return std::string(address);
  const auto path_start = address.find('/', scheme_end + 3);
  return std::string(address.substr(0, path_start));
}

// The names below `root` that spell `file`, when `file` lies lexically below it.
std::optional<std::vector<std::string>> names_below(const std::filesystem::path& file,
                                                    const std::filesystem::path& root) {
  auto root_at = root.begin();
  auto file_at = file.begin();
  for (; root_at != root.end(); ++root_at, ++file_at) {
    // A root written with a trailing separator ends in an empty element.
    if (root_at->empty() && std::next(root_at) == root.end())
      break;
    if (file_at == file.end() || *root_at != *file_at)
      return std::nullopt;
  }
  std::vector<std::string> names;
  for (; file_at != file.end(); ++file_at)
    names.push_back(file_at->string());
  if (names.empty())
    return std::nullopt;
  return names;
}

}  // namespace

std::string content_security_policy(const BuildSettings& settings, std::uint16_t animation_port) {
  const std::string local_server = "http://127.0.0.1:" + std::to_string(animation_port);
  const std::string media = origin_of(settings.media_origin);
  const std::string ai = origin_of(settings.ai_server_url);
  const std::string website = origin_of(settings.website_origin);
  return fmt::format(
      "default-src 'self'; "
      "img-src 'self' data: asset: {0} {1} {2} {3}; "
      "media-src 'self' blob: data: asset: {0} {1} {2}; "
      "style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; "
      "frame-src 'none'; object-src 'none'; base-uri 'self'; "
      "form-action 'none'; worker-src 'none'; frame-ancestors 'none'",
      local_server, media, ai, website);
}

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded.push_back(
          static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

std::string mime_type_for(const std::filesystem::path& file) {
  return std::string(util::media_type_for_extension(file.extension().string()));
}

platform::SchemeResponse serve_app_asset(std::span<const EmbeddedAsset> assets,
                                         std::string_view path, std::string_view policy) {
  std::string wanted = percent_decode(without_query(path));
  if (wanted.empty() || wanted == "/")
    wanted = "/index.html";
  const auto found = std::find_if(assets.begin(), assets.end(),
                                  [&](const EmbeddedAsset& asset) { return asset.path == wanted; });
  platform::SchemeResponse response;
  if (found == assets.end()) {
    response = plain(404, "not found");
  } else {
    std::string body(found->size, '\0');
    std::size_t decoded_size = body.size();
    const auto result = BrotliDecoderDecompress(
        found->compressed.size(), reinterpret_cast<const std::uint8_t*>(found->compressed.data()),
        &decoded_size, reinterpret_cast<std::uint8_t*>(body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != found->size) {
      response = plain(500, "damaged asset");
    } else {
      response.mime_type = std::string(found->mime_type);
      response.body = std::move(body);
    }
  }
  response.headers.emplace_back("Content-Security-Policy", std::string(policy));
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  return response;
}

platform::SchemeResponse serve_local_file(std::string_view encoded_path,
                                          const std::vector<std::filesystem::path>& roots) {
  std::string decoded = percent_decode(without_query(encoded_path));
  // The address path is "/" + the encoded absolute path, so an absolute path arrives as "//...".
  if (decoded.starts_with("//"))
    decoded.erase(0, 1);
  const std::filesystem::path requested(decoded);
  if (decoded.empty() || !requested.is_absolute() || decoded.find('\0') != std::string::npos)
    return plain(403, "forbidden");
  for (const auto& root : roots) {
    if (root.empty())
      continue;
    std::error_code canonical_error;
    const auto real_root = std::filesystem::weakly_canonical(root, canonical_error);
    auto names = names_below(requested, root);
    const std::filesystem::path* scope = &root;
    if (!names && !canonical_error) {
      names = names_below(requested, real_root);
      scope = &real_root;
    }
    if (!names)
      continue;
    const std::vector<std::string_view> parts(names->begin(), names->end());
    // One open, following no link below the scope: the file checked is the file served, even if
    // its folder is swapped (a pack install) while the answer streams.
    auto file = util::open_beneath(*scope, parts);
    if (!file) {
      std::error_code status_error;
      const bool exists =
          std::filesystem::exists(std::filesystem::symlink_status(requested, status_error));
      // ".." and links are refused; what is not there is simply not found.
      const bool refused = exists || std::any_of(parts.begin(), parts.end(), [](auto name) {
                             return name == "." || name == "..";
                           });
      return refused ? plain(403, "forbidden") : plain(404, "not found");
    }
    struct stat status {};
    if (::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode))
      return plain(404, "not found");
    platform::SchemeResponse response;
    response.mime_type = mime_type_for(requested);
    response.file = std::move(file).value();
    response.file_size = static_cast<std::uint64_t>(status.st_size);
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    // Nobody frames a local file either.
    response.headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
    response.headers.emplace_back("X-Frame-Options", "DENY");
    return response;
  }
  return plain(403, "forbidden");
}

platform::WebContent make_web_content(const BuildSettings& settings,
                                      std::span<const EmbeddedAsset> assets,
                                      std::vector<std::filesystem::path> local_file_roots,
                                      std::function<std::uint16_t()> animation_port) {
  platform::WebContent content;
  if (animation_port) {
    // The server may have moved to a free port after the pages were set up.
    content.app_scheme = [settings, assets,
                          port = std::move(animation_port)](std::string_view path) {
      return serve_app_asset(assets, path, content_security_policy(settings, port()));
    };
  } else {
    content.app_scheme = [policy = content_security_policy(settings),
                          assets](std::string_view path) {
      return serve_app_asset(assets, path, policy);
    };
  }
  content.file_scheme = [roots = std::move(local_file_roots)](std::string_view path) {
    return serve_local_file(path, roots);
  };
  return content;
}

}  // namespace purrlo::app
