#pragma once

// The store of installed custom animation packs under the data directory, and how a pack is read
// back for the pet interface. Layout below the store root:
//   <petIdentityId>/<animationVersion>/frames/<action>/*.png   124 frames per action
//   <petIdentityId>/<animationVersion>/downloads/, installing/, action-hashes/, .bundle-sha256
//                                          bookkeeping of downloads and installs
//   <petIdentityId>/<version with extension ".downloading">/   a version still being built
// Nothing here writes, deletes or caches: every call reads the disk afresh.

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.h"

namespace purrlo::platform {
class Toolkit;
}

namespace purrlo::animation {

inline constexpr std::string_view kAnimationStoreFolder = "pet-animations";
inline constexpr std::array<std::string_view, 8> kStandardActions{
    "idle", "walk", "petting", "sleep", "eat", "drink", "play", "alert"};
inline constexpr int kFramesPerAction = 124;
inline constexpr int kFramesPerSecond = 24;
inline constexpr std::string_view kStagingExtension = "downloading";
// Folders of a version folder that hold downloads and installs in progress, not the pack.
inline constexpr std::array<std::string_view, 3> kVersionBookkeepingFolders{
    "downloads", "installing", "action-hashes"};

inline constexpr const char* kInvalidIdentifierMessage = "专属动作标识无效";
inline constexpr const char* kFramesUnreadableMessage = "读取专属动作帧失败：";
inline constexpr const char* kNoFramesMessage = "专属动作帧为空";

struct CustomAnimationSet {
  std::string animation_version;
  std::string job_id;  // empty when read from disk
  // action → text, one member per standard action, in the standard order
  std::vector<std::pair<std::string, std::string>> actions;
  std::vector<std::pair<std::string, std::string>> frame_actions;
  friend bool operator==(const CustomAnimationSet&, const CustomAnimationSet&) = default;
};

// {"animationVersion", "jobId", "actions", "frameActions"}, in that order.
void to_json(nlohmann::ordered_json& json, const CustomAnimationSet& set);

// Names that become path components: non-empty, only ASCII letters, digits, "-", "." and "_",
// and neither "." nor "..".
bool is_valid_identifier(std::string_view name);

// Whether a file name's extension is exactly "png" (a leading dot alone starts no extension).
bool has_png_extension(std::string_view file_name);

// "<absolute frames folder>#frames=<count>&fps=24", the form the pet interface parses back.
std::string frame_description(const std::filesystem::path& frames_folder, int frame_count);

// Whether a file named by its path below the store root (pet identity, version, then the path in
// the version folder) belongs to an installed pack: not in a staging folder, not in a version's
// bookkeeping, not hidden. Only the names are judged; the caller opens the file.
bool is_installed_pack_file(std::span<const std::string_view> names);

// The staging folder of a version built from one frame archive: its extension replaced by
// "downloading", or ".downloading" appended to a name without one.
std::string staging_folder_name(std::string_view version);
bool is_staging_folder_name(std::string_view folder_name);

util::Result<std::filesystem::path> animation_store_root(const platform::Toolkit& toolkit);

// The set of one version folder when all eight standard actions hold exactly 124 PNG frames.
std::optional<CustomAnimationSet> custom_animation_set_at(
    const std::filesystem::path& version_folder, std::string_view version);

// The greatest version (by the bytes of its name) of a pet below `store_root`, if it is complete.
// Older versions are not tried: a half-built newest version means "no pack yet".
std::optional<CustomAnimationSet> cached_custom_animations_in(
    const std::filesystem::path& store_root, std::string_view pet_identity_id);
std::optional<CustomAnimationSet> cached_custom_animations(const platform::Toolkit& toolkit,
                                                           std::string_view pet_identity_id);
// As above, with white space trimmed from the identifier first; an empty one gives nothing.
std::optional<CustomAnimationSet> load_cached_custom_animations(const platform::Toolkit& toolkit,
                                                                std::string_view pet_identity_id);

// Every PNG frame of one action, in file-name order, as "data:image/png;base64,…" addresses.
util::Result<std::vector<std::string>> load_custom_pet_animation_frames_in(
    const std::filesystem::path& store_root, std::string_view pet_identity_id,
    std::string_view animation_version, std::string_view action);
util::Result<std::vector<std::string>> load_custom_pet_animation_frames(
    const platform::Toolkit& toolkit, std::string_view pet_identity_id,
    std::string_view animation_version, std::string_view action);
// The same list as JSON array text, built in one buffer: the frames command's answer.
util::Result<std::string> load_custom_pet_animation_frames_json_in(
    const std::filesystem::path& store_root, std::string_view pet_identity_id,
    std::string_view animation_version, std::string_view action);
util::Result<std::string> load_custom_pet_animation_frames_json(const platform::Toolkit& toolkit,
                                                                std::string_view pet_identity_id,
                                                                std::string_view animation_version,
                                                                std::string_view action);

}  // namespace purrlo::animation
