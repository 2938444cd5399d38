#pragma once

// The content type of a file by its extension, for the pages the host serves and the asset table
// the build embeds. Header only, so the build tool that embeds the pages compiles the same table.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace purrlo::util {

struct MediaType {
  std::string_view extension;  // with the dot, lower case
  std::string_view type;
};

inline constexpr std::array<MediaType, 23> kMediaTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".ico", "image/x-icon"},
    {".ogg", "audio/ogg"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".mov", "video/quicktime"},
    {".webm", "video/webm"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
}};

inline constexpr std::string_view kUnknownMediaType = "application/octet-stream";

// The type for a file extension (with its dot), compared without case.
inline std::string_view media_type_for_extension(std::string_view extension) {
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  for (const auto& entry : kMediaTypes)
    if (entry.extension == lower)
      return entry.type;
  return kUnknownMediaType;
}

}  // namespace purrlo::util
