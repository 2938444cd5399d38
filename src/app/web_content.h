#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "animation/animation_server.h"
#include "app/build_settings.h"
#include "platform/toolkit.h"

namespace purrlo::app {

inline constexpr std::uint16_t kAnimationServerPort = animation::kPetAnimationServerPort;

// One built page file, stored Brotli-compressed in the executable.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-3f2a.js", ...
  std::string_view mime_type;
  std::string_view compressed;
  std::size_t size = 0;  // decompressed
};

// The table generated from the built pages at build time (linked into the pet binary only).
std::span<const EmbeddedAsset> embedded_assets();

// `animation_port`: where the local animation server listens; its own port unless another user or
// program held that one.
std::string content_security_policy(const BuildSettings& settings,
                                    std::uint16_t animation_port = kAnimationServerPort);

// purrlo://localhost/<path>: the embedded pages and their files, decompressed, with the security
// policy on every answer. "/" is the pet page.
platform::SchemeResponse serve_app_asset(std::span<const EmbeddedAsset> assets,
                                         std::string_view path, std::string_view policy);

// asset://localhost/<percent-encoded absolute path>: a local file, only when its real location
// (links and ".." resolved) lies inside one of the roots.
platform::SchemeResponse serve_local_file(std::string_view encoded_path,
                                          const std::vector<std::filesystem::path>& roots);

std::string percent_decode(std::string_view text);
std::string mime_type_for(const std::filesystem::path& file);

platform::WebContent make_web_content(const BuildSettings& settings,
                                      std::span<const EmbeddedAsset> assets,
                                      std::vector<std::filesystem::path> local_file_roots,
                                      std::function<std::uint16_t()> animation_port = {});

}  // namespace purrlo::app
