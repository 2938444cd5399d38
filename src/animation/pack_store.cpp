/*
 * Finds installed animation versions in the store and loads their frames as PNG data addresses.
 * Paths follow one layout: store root, pet, version, "frames", action, file. The lookup side picks
 * one version folder of a pet and describes it only if its standard actions are complete; the
 * loading side checks the identifiers, lists and sorts one action's frames, then encodes them as a
 * list of strings or as one JSON array. Functions ending in "_in" take the store root directly,
 * and their counterparts first get it from the toolkit. Nothing is cached in memory, so each call
 * reads the disk again.
 */
#include "animation/pack_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/toolkit.h"
#include "util/base64.h"
#include "util/file_descriptor.h"
#include "util/files.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace purrlo::animation {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDataAddressPrefix = "data:image/png;base64,";

// The raw names of a folder's entries; an entry that cannot be read is skipped.
util::Result<std::vector<std::string>> entry_names(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error)
    return util::fail(error.message());
  std::vector<std::string> names;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    // A failed step ends the listing but keeps the names gathered so far; only a folder that
    // cannot be opened is reported as an error.
    if (error)
      break;
    names.push_back(entries->path().filename().native());
  }
  return names;
}

// Judges names alone and does not look at what the files hold. A folder that cannot be listed
// counts as having no frames.
int count_png_frames(const fs::path& frames_folder) {
  auto names = entry_names(frames_folder);
  if (!names)
    return 0;
  return static_cast<int>(std::count_if(names->begin(), names->end(), [](const std::string& name) {
    return util::is_valid_utf8(name) && has_png_extension(name);
  }));
}

// Reads one frame and appends it to `out` as Base64, through a buffer reused across frames.
util::Status append_file_base64(const fs::path& file, std::string& buffer, std::string& out) {
  const util::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor)
    return util::fail(util::system_error_text(errno));
  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0)
    return util::fail(util::system_error_text(errno));
  buffer.clear();
  // The size is a hint only: a file may grow or shrink while it is read.
  std::size_t capacity = std::max<std::size_t>(static_cast<std::size_t>(status.st_size) + 1, 4096);
  while (true) {
    // The one byte beyond the stated size is room for the read that reports the end: a 10,000-byte
    // file gets a capacity of 10,001 and needs no growth. A full buffer has to grow first, because
    // a read of length 0 returns 0 and would pass for the end of the file.
    if (buffer.size() == capacity)
      capacity *= 2;
    const std::size_t used = buffer.size();
    buffer.resize(capacity);
    const ssize_t count = ::read(descriptor.get(), buffer.data() + used, capacity - used);
    // Saved at once, since the resize that follows may change errno.
    const int error_number = errno;
    buffer.resize(used + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    if (count < 0) {
      // The buffer is already cut back to its earlier length, so an interrupted read is simply
      // repeated.
      if (error_number == EINTR)
        continue;
      return util::fail(util::system_error_text(error_number));
    }
    if (count == 0)
      break;
  }
  // Encoding waits for the whole file, so padding can only appear at the end and a failed read
  // adds nothing to `out`.
  util::base64_encode_append(buffer, out);
  return {};
}

}  // namespace

// Both maps start as explicit objects so that a set without actions is written as {} and not null.
// Keys keep the order in which they were added.
void to_json(nlohmann::ordered_json& json, const CustomAnimationSet& set) {
  nlohmann::ordered_json actions = nlohmann::ordered_json::object();
  for (const auto& [action, text] : set.actions)
    actions[action] = text;
  nlohmann::ordered_json frame_actions = nlohmann::ordered_json::object();
  for (const auto& [action, text] : set.frame_actions)
    frame_actions[action] = text;
  json = nlohmann::ordered_json::object();
  json["animationVersion"] = set.animation_version;
  json["jobId"] = set.job_id;
  json["actions"] = std::move(actions);
  json["frameActions"] = std::move(frame_actions);
}

// Without slashes and the two dot names, an accepted name is exactly one step of a path and cannot
// lead out of its folder. Other names with dots, such as "1.2" or ".x", pass.
bool is_valid_identifier(std::string_view name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  return std::all_of(name.begin(), name.end(), [](char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '-' || character == '.' ||
           character == '_';
  });
}

// Case matters and a leading dot starts no extension: "a.b.png" passes, "a.PNG" and ".png" do not.
bool has_png_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return false;
  return file_name.substr(dot + 1) == "png";
}

// The result is the absolute folder path followed by "#frames=", the count, "&fps=" and the rate.
// If the absolute path cannot be worked out, the path is used as given.
std::string frame_description(const fs::path& frames_folder, int frame_count) {
  std::error_code error;
  fs::path absolute = fs::absolute(frames_folder, error);
  if (error)
    absolute = frames_folder;
  return fmt::format("{}#frames={}&fps={}", util::utf8_lossy(absolute.native()), frame_count,
                     kFramesPerSecond);
}

// The staging extension replaces whatever follows the last dot: "1.2.3" becomes "1.2." plus the
// extension, and "v2" becomes "v2." plus the extension. Versions that differ only after their last
// dot therefore share a staging name.
std::string staging_folder_name(std::string_view version) {
  const std::size_t dot = version.rfind('.');
  const std::string_view stem =
      dot == std::string_view::npos || dot == 0 ? version : version.substr(0, dot);
  return fmt::format("{}.{}", stem, kStagingExtension);
}

bool is_staging_folder_name(std::string_view folder_name) {
  return util::utf8_lossy(folder_name).ends_with(fmt::format(".{}", kStagingExtension));
}

// Expects path steps relative to the store root: pet, version, then at least one step inside the
// version. {"cat", "v2"} is too short, and {"cat", "v2", ".x", "0001.png"} fails because a step
// inside starts with a dot. The pet's own name is not judged.
bool is_installed_pack_file(std::span<const std::string_view> names) {
  if (names.size() < 3 || is_staging_folder_name(names[1]))
    return false;
  const auto inside = names.subspan(2);
  // Only the first step inside the version is compared; the same folder name deeper down is not
  // treated as bookkeeping.
  if (std::find(kVersionBookkeepingFolders.begin(), kVersionBookkeepingFolders.end(),
                inside.front()) != kVersionBookkeepingFolders.end())
    return false;
  return std::none_of(inside.begin(), inside.end(),
                      [](std::string_view name) { return name.starts_with('.'); });
}

util::Result<fs::path> animation_store_root(const platform::Toolkit& toolkit) {
  auto directories = toolkit.user_directories();
  if (!directories)
    return std::move(directories).take_error();
  return directories->data / kAnimationStoreFolder;
}

std::optional<CustomAnimationSet> custom_animation_set_at(const fs::path& version_folder,
                                                          std::string_view version) {
  CustomAnimationSet set;
  set.animation_version = std::string(version);
  for (const auto action : kStandardActions) {
    const fs::path frames_folder = version_folder / "frames" / action;
    // The count must match exactly, so one missing or one surplus frame in a single action rejects
    // the whole version.
    if (count_png_frames(frames_folder) != kFramesPerAction)
      return std::nullopt;
    // Both lists get an entry for each action in the same order, but only the frame list carries a
    // description; the other text stays empty.
    set.actions.emplace_back(action, "");
    set.frame_actions.emplace_back(action, frame_description(frames_folder, kFramesPerAction));
  }
  return set;
}

std::optional<CustomAnimationSet> cached_custom_animations_in(const fs::path& store_root,
                                                              std::string_view pet_identity_id) {
  // Checked before the identifier becomes part of a path.
  if (!is_valid_identifier(pet_identity_id))
    return std::nullopt;
  const fs::path pet_folder = store_root / pet_identity_id;
  std::error_code error;
  fs::directory_iterator entries(pet_folder, error);
  if (error)
    return std::nullopt;
  std::vector<std::string> candidates;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error)
      break;
    // Symbolic links are not followed: a version is a real folder of this store.
    std::error_code type_error;
    // Uses its own error code so that one entry that cannot be examined is skipped without
    // disturbing the error state of the listing.
    const auto status = entries->symlink_status(type_error);
    if (type_error || status.type() != fs::file_type::directory)
      continue;
    std::string name = entries->path().filename().native();
    if (is_staging_folder_name(name))
      continue;
    candidates.push_back(std::move(name));
  }
  if (candidates.empty())
    return std::nullopt;
  // "Newest" is the greatest name in byte order, so version names have to sort by age, as "0009"
  // and "0010" do. Only this one is tried: if it is incomplete the answer is nothing, even when an
  // older version is whole.
  const auto newest = std::max_element(candidates.begin(), candidates.end());
  // The raw name leads to the folder, while the reported version is its text made valid UTF-8.
  return custom_animation_set_at(pet_folder / *newest, util::utf8_lossy(*newest));
}

std::optional<CustomAnimationSet> cached_custom_animations(const platform::Toolkit& toolkit,
                                                           std::string_view pet_identity_id) {
  auto root = animation_store_root(toolkit);
  if (!root)
    return std::nullopt;
  return cached_custom_animations_in(*root, pet_identity_id);
}

// White space around the identifier is dropped first, because the identifier check further down
// would refuse it.
std::optional<CustomAnimationSet> load_cached_custom_animations(const platform::Toolkit& toolkit,
                                                                std::string_view pet_identity_id) {
  const std::string_view trimmed = util::trim_white_space(pet_identity_id);
  if (trimmed.empty())
    return std::nullopt;
  return cached_custom_animations(toolkit, trimmed);
}

namespace {

bool valid_frame_request(std::string_view pet_identity_id, std::string_view animation_version,
                         std::string_view action) {
  // A staging folder is no version: its frames may be half-written.
  return is_valid_identifier(pet_identity_id) && is_valid_identifier(animation_version) &&
         !is_staging_folder_name(animation_version) && is_valid_identifier(action);
}

// The PNG frames of one action in playback order.
util::Result<std::vector<fs::path>> frame_files(const fs::path& store_root,
                                                std::string_view pet_identity_id,
                                                std::string_view animation_version,
                                                std::string_view action) {
  // Repeated here because the "_in" loaders can be called with a store root directly, without
  // passing through store_root_for_frames.
  if (!valid_frame_request(pet_identity_id, animation_version, action))
    return util::fail(kInvalidIdentifierMessage);
  const fs::path frames_folder =
      store_root / pet_identity_id / animation_version / "frames" / action;
  auto names = entry_names(frames_folder);
  if (!names)
    return util::fail(kFramesUnreadableMessage + names.error());
  std::vector<std::string> frames;
  for (auto& name : *names)
    if (has_png_extension(name))
      frames.push_back(std::move(name));
  // A folder that lists well but holds no PNG names has its own message, apart from one that
  // cannot be read.
  if (frames.empty())
    return util::fail(kNoFramesMessage);
  // Byte order of the names is playback order (0001.png, 0002.png, 0010.png).
  std::sort(frames.begin(), frames.end());
  std::vector<fs::path> files;
  files.reserve(frames.size());
  for (const auto& name : frames)
    files.push_back(frames_folder / name);
  return files;
}

// The request is judged before the toolkit is asked for its folders, so a bad identifier gives the
// same message whether or not those folders can be found.
util::Result<fs::path> store_root_for_frames(const platform::Toolkit& toolkit,
                                             std::string_view pet_identity_id,
                                             std::string_view animation_version,
                                             std::string_view action) {
  if (!valid_frame_request(pet_identity_id, animation_version, action))
    return util::fail(kInvalidIdentifierMessage);
  return animation_store_root(toolkit);
}

}  // namespace

// All or nothing: the first frame that cannot be read fails the call, and the addresses built so
// far are dropped. The read buffer lives outside the loop so that later frames reuse its memory.
util::Result<std::vector<std::string>> load_custom_pet_animation_frames_in(
    const fs::path& store_root, std::string_view pet_identity_id,
    std::string_view animation_version, std::string_view action) {
  auto files = frame_files(store_root, pet_identity_id, animation_version, action);
  if (!files)
    return std::move(files).take_error();
  std::vector<std::string> addresses;
  addresses.reserve(files->size());
  std::string buffer;
  for (const auto& file : *files) {
    std::string address(kDataAddressPrefix);
    if (auto read = append_file_base64(file, buffer, address); !read)
      return std::move(read).take_error();
    addresses.push_back(std::move(address));
  }
  return addresses;
}

util::Result<std::string> load_custom_pet_animation_frames_json_in(
    const fs::path& store_root, std::string_view pet_identity_id,
    std::string_view animation_version, std::string_view action) {
  auto files = frame_files(store_root, pet_identity_id, animation_version, action);
  if (!files)
    return std::move(files).take_error();
  // One buffer of the final size: several megabytes built up by growing, or first as separate
  // strings, cost more in fresh memory than the encoding itself.
  std::size_t size = 2;
  for (const auto& file : *files) {
    std::error_code error;
    const auto bytes = fs::file_size(file, error);
    // The 3 stands for two quotes and a comma, and the initial 2 for the brackets. A 3000-byte
    // frame takes 22 + 3 + 4000 = 4025 bytes, so two of them reserve 8052, one more than needed
    // because the last has no comma. A size that cannot be read adds nothing here; the string then
    // grows as needed, and the read below decides whether the frame fails.
    size += kDataAddressPrefix.size() + 3 + (error ? 0 : util::base64_encoded_size(bytes));
  }
  std::string json;
  json.reserve(size);
  json += '[';
  std::string buffer;
  for (const auto& file : *files) {
    // A length of 1 means only the opening bracket is there, so the first frame gets no comma.
    if (json.size() > 1)
      json += ',';
    // Data addresses hold only ASCII and Base64, nothing JSON must escape.
    json += '"';
    json += kDataAddressPrefix;
    // The encoded data goes straight into the JSON text. A failure leaves that text unfinished,
    // but it is discarded and only the error is returned.
    if (auto read = append_file_base64(file, buffer, json); !read)
      return std::move(read).take_error();
    json += '"';
  }
  json += ']';
  return json;
}

util::Result<std::vector<std::string>> load_custom_pet_animation_frames(
    const platform::Toolkit& toolkit, std::string_view pet_identity_id,
    std::string_view animation_version, std::string_view action) {
  auto root = store_root_for_frames(toolkit, pet_identity_id, animation_version, action);
  if (!root)
    return std::move(root).take_error();
  return load_custom_pet_animation_frames_in(*root, pet_identity_id, animation_version, action);
}

// Returns finished JSON text, so the caller can pass it on without parsing or encoding it again.
util::Result<std::string> load_custom_pet_animation_frames_json(const platform::Toolkit& toolkit,
                                                                std::string_view pet_identity_id,
                                                                std::string_view animation_version,
                                                                std::string_view action) {
  auto root = store_root_for_frames(toolkit, pet_identity_id, animation_version, action);
  if (!root)
    return std::move(root).take_error();
  return load_custom_pet_animation_frames_json_in(*root, pet_identity_id, animation_version,
                                                  action);
}

}  // namespace purrlo::animation
