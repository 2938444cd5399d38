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
#include <string_view>

#include "updater/minisign.h"
#include "updater/update_manifest.h"
#include "util/file_descriptor.h"
#include "util/result.h"

namespace purrlo::updater {

inline constexpr const char* kDpkgFileLists = "/var/lib/dpkg/info";

// Far above any real package; a larger one fails instead of filling the disk.
inline constexpr std::uint64_t kLargestPackage = 256ull * 1024 * 1024;

// What the about dialog says when the package manager owns the program.
inline constexpr std::string_view kUpdatedByPackageManager =
    "此版本由系统的软件包管理器安装，请通过它更新";

struct UpdaterSettings {
  std::string endpoint;    // the update manifest's address
  std::string public_key;  // minisign public key text, plain or in Base64
  std::string current_version;
  std::string platform;                     // the manifest's platform entry to use
  std::string archive_entry;                // the program's file name inside the package archive
  std::filesystem::path installed_program;  // where the package installs the program
  std::filesystem::path running_program;    // the program to replace and relaunch
  // The package manager's file lists: a program named there is updated through it, never here.
  std::filesystem::path package_lists = kDpkgFileLists;
  std::uint64_t largest_package = kLargestPackage;
  // A copy the user installed for themselves (~/.local/bin/purrlo); empty: none.
  std::filesystem::path user_installed_program{};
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
  // Whether the system's package manager owns the running program; looked up once.
  bool updated_by_package_manager();

 private:
  const UpdaterSettings settings_;
  std::mutex mutex_;  // guards the two below; also keeps two steps from running at once
  std::optional<UpdatePackage> found_;
  std::optional<util::FileDescriptor> verified_program_;  // a nameless file
  std::mutex ownership_mutex_;  // guards the one below, apart: the about dialog asks mid-download
  std::optional<bool> package_managed_;

  // The running program, when it is the package's or the user's own installed copy.
  util::Result<std::filesystem::path> install_target() const;
};

}  // namespace purrlo::updater
