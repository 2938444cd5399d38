#pragma once

// Pictures and clips from the cloud, fetched for the pages: the address is checked against the
// trusted hosts, downloaded with the user's token, checked for type and size, kept in the cache
// folder (written whole under a temporary name, then renamed) and answered inline (images as data
// addresses, clips as Base64 text).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/endpoints.h"
#include "cloud/http.h"
#include "util/result.h"

namespace purrlo::cloud {

inline constexpr std::uint64_t kMaxEvidenceImageBytes = 5ULL * 1024 * 1024;
inline constexpr std::uint64_t kMaxEventVideoBytes = 50ULL * 1024 * 1024;

// Pure rules, for tables of cases.

// The image cache's file name for a whole address: the SHA-256 of the address in hex, and the
// last path segment's extension when it is jpg, jpeg, png or webp (lower case).
std::string image_cache_name(std::string_view url);
// The event id with only A-Z a-z 0-9 - kept, and ".mp4"; none when nothing remains.
std::optional<std::string> video_cache_name(std::string_view event_id);
// The content type a cached image is answered with, by its name's extension.
std::string_view cached_image_type(std::string_view file_name);
// The accepted image type from a Content-Type header, or none.
std::optional<std::string> accepted_image_type(const std::optional<std::string>& content_type);
// Whether an image address may be fetched: https on the AI service's built-in host, its "www"
// sibling or the media host. Names are compared, not ports.
bool is_trusted_image_host(const UrlParts& parts);
bool is_trusted_video_host(const UrlParts& parts);

http::ClientSettings event_video_client_settings();  // no connect limit, 60 s

// The downloads after the address checks, so tests can point them at a loopback server.
util::Result<std::string> download_event_image(const http::ClientSettings& client,
                                               const std::string& url,
                                               const std::optional<std::string>& token,
                                               const std::filesystem::path& cache_file);
util::Result<std::string> download_event_video(
    const http::ClientSettings& client, const std::string& url,
    const std::optional<std::string>& token, std::string_view event_id,
    const util::Result<std::filesystem::path>& cache_dir);

// The two operations: "data:<type>;base64,…" for an image, Base64 text for a clip.
util::Result<std::string> prepare_event_image(const std::string& url,
                                              const std::optional<std::string>& token,
                                              const util::Result<std::filesystem::path>& cache_dir);
util::Result<std::string> prepare_event_video(const std::string& event_id, const std::string& url,
                                              const std::optional<std::string>& token,
                                              const util::Result<std::filesystem::path>& cache_dir);

}  // namespace purrlo::cloud
