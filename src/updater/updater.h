#pragma once

// The host side of self-update: check the manifest, download and verify the package, install it
// over the running program. Each step needs the one before; nothing that failed verification is
// kept, extracted or installed. The page half (when to check, what the user is asked, which window
// drives the update) is in pages/src/shared/update-coordination.ts and desktop-update.ts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "updater/minisign.h"
#include "updater/update_manifest.h"
#include "util/result.h"

namespace purrlo::updater {

struct UpdaterSettings {
  std::string endpoint;    // the update manifest's address
  std::string public_key;  // minisign public key text, plain or in Base64
  std::string current_version;
  std::string platform;                     // the manifest's platform entry to use
  std::string archive_entry;                // the program's file name inside the package archive
  std::filesystem::path installed_program;  // where the package installs the program
  std::filesystem::path running_program;    // the program to replace and relaunch
};

// What a check found; `body` holds the release notes.
struct AvailableUpdate {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;
};

// Bytes received so far and, when announced, the whole size.
using DownloadProgress = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // Nothing when the manifest offers no newer version for this platform.
  util::Result<std::optional<AvailableUpdate>> check(std::chrono::milliseconds time_limit);
  // Downloads the package found by the last check and keeps its program once the signature
  // verifies.
  util::Status download(std::chrono::milliseconds time_limit, const DownloadProgress& progress);
  // Replaces the running program with the downloaded one.
  util::Status install();

  const UpdaterSettings& settings() const { return settings_; }

 private:
  const UpdaterSettings settings_;
  std::mutex mutex_;  // guards the two below; also keeps two steps from running at once
  std::optional<UpdatePackage> found_;
  std::optional<std::string> verified_program_;
};

}  // namespace purrlo::updater
