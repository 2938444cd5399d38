#include "animation/pack_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "animation/action_install.h"
#include "animation/frame_archive.h"
#include "animation/pack_files.h"
#include "animation/pack_progress.h"
#include "animation/resumable_download.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "cloud/http.h"
#include "util/files.h"
#include "util/utf8.h"
#include "util/json_text.h"

namespace purrlo::animation {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Bundles are looked for under these names, in this order.
constexpr std::array<std::string_view, 9> kBundleActions{
    "idle", "walk", "petting", "sleep", "eat", "drink", "play", "alert", "typing"};
// A manifest names a few archives; anything near this is no manifest.
constexpr std::uint64_t kManifestLimitBytes = 1024 * 1024;
constexpr const char* kArchiveProgressMessage = "正在续传专属动作，当前继续使用vu猫";
constexpr const char* kExtractingMessage = "下载完成，正在校验并解压动作";

using SyncAnswer = util::Result<std::optional<CustomAnimationSet>>;

util::Error error_of(const std::error_code& error) {
  return util::fail(error.message());
}

std::string text_member(const json& object, std::string_view name) {
  if (!object.is_object())
    return {};
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

struct Sync {
  platform::Toolkit& toolkit;
  std::string pet_identity_id;
  std::string token;
  ProgressSink progress;

  void report(std::string_view stage, std::uint8_t percent, std::uint64_t received,
              std::uint64_t total, std::string message) const {
    progress({pet_identity_id, std::string(stage), percent, received, total, std::move(message)});
  }
};

util::Result<cloud::http::Client> download_client() {
  return cloud::http::Client::create(cloud::http::animation_download_client_settings());
}

// The pack from one bundle per action. Nothing when the bundles do not make a complete pack.
util::Result<std::optional<CustomAnimationSet>> install_action_bundles(
    const Sync& sync, const json& bundles, const fs::path& version_folder,
    std::string_view version, const std::string& job_id) {
  std::error_code error;
  fs::create_directories(version_folder, error);
  if (error)
    return error_of(error);
  auto client = download_client();
  if (!client)
    return std::move(client).take_error();

  std::vector<std::string_view> listed;
  for (const auto action : kBundleActions)
    if (bundles.contains(action))
      listed.push_back(action);
  const ActionInstall install{*client, sync.token, sync.pet_identity_id, version_folder,
                              sync.progress};
  std::uint64_t installed = 0;
  for (const auto action : listed) {
    const json& bundle = bundles.at(action);
    if (!bundle.is_object())
      continue;
    if (auto done = download_and_install_action(install, action, bundle); !done)
      return std::move(done).take_error();
    ++installed;
    sync.report(kStageDownloading, static_cast<std::uint8_t>(installed * 100 / listed.size()), 0,
                0, fmt::format("{} 动作已下载，等待整套动作完成", action));
  }
  auto set = custom_animation_set_at(version_folder, version);
  if (!set)
    return std::optional<CustomAnimationSet>();
  sync.report(kStageReady, 100, 0, 0, "全部动作已校验完成，正在整体应用");
  set->job_id = job_id;
  return set;
}

// Unpacks the frames of the standard actions into the staging folder.
util::Status unpack_frame_archive(const Sync& sync, const fs::path& archive_file,
                                  const fs::path& staging, std::uint64_t received,
                                  std::uint64_t total) {
  // Frames of an earlier, interrupted unpack must not add to this one's counts.
  remove_quietly(staging / "frames");
  return visit_archive_entries(
      archive_file, "PNG 帧压缩包无效：", kFrameArchivePathInvalidMessage,
      [&](FrameArchive& archive, std::uint64_t index, std::uint64_t count,
          const std::vector<std::string_view>& parts) -> util::Status {
        const bool wanted = parts.size() == 3 &&
                            std::ranges::find(kStandardActions, parts[1]) != kStandardActions.end() &&
                            has_png_extension(parts[2]);
        if (!wanted)
          return {};
        const fs::path folder = staging / std::string(parts[0]) / std::string(parts[1]);
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
          return error_of(error);
        if (auto written = archive.extract(index, folder / std::string(parts[2])); !written)
          return written;
        sync.report(kStageExtracting, static_cast<std::uint8_t>((index + 1) * 100 / count),
                    received, total, kExtractingMessage);
        return {};
      });
}

// Puts the finished staging folder in place of the version folder. Where the file system can,
// the two are exchanged in one step, so the installed pack is always the old or the new one whole.
util::Status replace_version(const fs::path& staging, const fs::path& version_folder) {
  std::error_code error;
  if (fs::exists(version_folder, error)) {
    auto exchanged = exchange_paths(staging, version_folder);
    if (!exchanged)
      return std::move(exchanged).take_error();
    if (*exchanged) {
      remove_quietly(staging);  // now the old version
      return {};
    }
    fs::remove_all(version_folder, error);
    if (error)
      return error_of(error);
  }
  fs::rename(staging, version_folder, error);
  if (error)
    return error_of(error);
  return {};
}

// The pack from one archive of all frames. Nothing when the manifest names no archive.
util::Result<std::optional<CustomAnimationSet>> install_frame_archive(
    const Sync& sync, const json& manifest, const fs::path& version_folder,
    const std::string& version, const std::string& job_id) {
  const fs::path staging = version_folder.parent_path() / staging_folder_name(version);
  std::error_code error;
  fs::create_directories(staging, error);
  if (error)
    return error_of(error);

  const auto bundle = manifest.find("frameBundle");
  if (bundle == manifest.end() || !bundle->is_object()) {
    remove_quietly(staging);
    return std::optional<CustomAnimationSet>();
  }
  const auto url = bundle->find("url");
  if (url == bundle->end() || !url->is_string())
    return util::fail(kFrameArchiveUrlMissingMessage);
  const auto sha256_member = bundle->find("sha256");
  if (sha256_member == bundle->end() || !sha256_member->is_string())
    return util::fail(kFrameArchiveHashMissingMessage);
  const std::string sha256 = sha256_member->get<std::string>();
  const std::uint64_t size = announced_size(*bundle);

  if (auto installed = custom_animation_set_at(version_folder, version)) {
    // Up to date only with the archive's hash recorded and every frame whole: a power cut during
    // an earlier install may have left names without their data.
    const std::string recorded = read_trimmed_text(version_folder / ".bundle-sha256");
    const bool intact = std::ranges::all_of(kStandardActions, [&](std::string_view action) {
      return frames_intact(version_folder / "frames" / action, kFramesPerAction);
    });
    if (!recorded.empty() && recorded == sha256 && intact) {
      sync.report(kStageReady, 100, size, size, "本机专属动作已是最新版本");
      installed->job_id = job_id;
      return installed;
    }
  }

  auto client = download_client();
  if (!client)
    return std::move(client).take_error();
  const fs::path archive_file = staging / "frames.zip";
  const DownloadTexts texts{
      .request_failed = "下载 PNG 帧压缩包失败",
      .resume_mismatch = "动画服务返回的断点位置不匹配，请稍后重试",
      .status_failed =
          [](int status) {
            return fmt::format("下载 PNG 帧压缩包失败：HTTP {}", cloud::http::status_text(status));
          },
      .read_failed = "读取 PNG 帧压缩包失败，可稍后继续下载",
      .size_missing = "PNG 帧压缩包大小缺失",
      .size_exceeded = "PNG 帧压缩包大小与清单不符",
  };
  auto downloaded = download_verified(
      *client,
      {cloud::absolute_ai_url(url->get<std::string>()), sha256, size, archive_file, sync.token},
      texts, [&](std::uint64_t received, std::uint64_t total, bool) {
        sync.report(kStageDownloading, download_percent(received, total), received, total,
                    kArchiveProgressMessage);
      });
  if (!downloaded)
    return std::move(downloaded).take_error();
  if (!downloaded->matched) {
    remove_quietly(staging);
    return util::fail(kFrameArchiveMismatchMessage);
  }
  const std::uint64_t received = downloaded->received_bytes;
  const std::uint64_t total = downloaded->total_bytes;
  sync.report(kStageExtracting, 0, received, total, kExtractingMessage);

  // Nothing half-unpacked stays behind, whatever stopped the unpacking (a full disk, a bomb).
  if (auto unpacked = unpack_frame_archive(sync, archive_file, staging, received, total);
      !unpacked) {
    remove_quietly(staging);
    return std::move(unpacked).take_error();
  }
  remove_quietly(archive_file);

  for (const auto action : kStandardActions) {
    if (count_entries(staging / "frames" / action) !=
        std::optional<std::size_t>(kFramesPerAction)) {
      remove_quietly(staging);
      return util::fail(fmt::format("{} 动作必须包含 {} 张 PNG 帧", action, kFramesPerAction));
    }
  }
  // Every frame file was flushed as it was written; their folders and the recorded hash go to the
  // disk before the rename that publishes them.
  std::vector<fs::path> folders;
  for (const auto action : kStandardActions)
    folders.push_back(staging / "frames" / action);
  folders.push_back(staging / "frames");
  for (const auto& folder : folders)
    if (auto synced = util::sync_directory(folder); !synced)
      return std::move(synced).take_error();
  if (auto written = util::write_file_durably(staging / ".bundle-sha256", sha256); !written)
    return std::move(written).take_error();
  if (auto replaced = replace_version(staging, version_folder); !replaced)
    return std::move(replaced).take_error();
  if (auto synced = util::sync_directory(version_folder.parent_path()); !synced)
    return std::move(synced).take_error();

  CustomAnimationSet set;
  set.animation_version = version;
  set.job_id = job_id;
  for (const auto action : kStandardActions) {
    set.actions.emplace_back(action, "");
    set.frame_actions.emplace_back(
        action, frame_description(version_folder / "frames" / action, kFramesPerAction));
  }
  sync.report(kStageReady, 100, received, total, "专属动作已准备完成，正在替换vu猫");
  return std::optional<CustomAnimationSet>(std::move(set));
}

// One sync per pet at a time. A second call for the same pet (a page reloaded during a sync) waits
// for the first rather than being told to come back: it then finds the work done and answers the
// pack, where a refusal would have shown the page a failure for a sync that is going well. Without
// the wait both would write the same part file.
struct PetSyncTurns {
  std::mutex mutex;  // guards running and waiting
  std::condition_variable freed;
  std::set<std::string, std::less<>> running;
  std::map<std::string, std::size_t, std::less<>> waiting;

  static PetSyncTurns& instance() {
    static PetSyncTurns turns;
    return turns;
  }
};

class PetSyncTurn {
 public:
  explicit PetSyncTurn(std::string_view pet_identity_id) : pet_(pet_identity_id) {
    auto& turns = PetSyncTurns::instance();
    std::unique_lock lock(turns.mutex);
    ++turns.waiting[pet_];
    turns.freed.wait(lock, [&] { return !turns.running.contains(pet_); });
    if (--turns.waiting[pet_] == 0)
      turns.waiting.erase(pet_);
    turns.running.insert(pet_);
  }
  PetSyncTurn(const PetSyncTurn&) = delete;
  PetSyncTurn& operator=(const PetSyncTurn&) = delete;
  ~PetSyncTurn() {
    auto& turns = PetSyncTurns::instance();
    {
      std::lock_guard lock(turns.mutex);
      turns.running.erase(pet_);
    }
    turns.freed.notify_all();
  }

 private:
  std::string pet_;
};

SyncAnswer sync_in_turn(platform::Toolkit& toolkit, const cloud::AuthState& auth,
                        std::string_view pet_identity_id) {
  const auto token = auth.get();
  if (!token)
    return util::fail("请先扫码登录");
  const std::string trimmed(util::trim_white_space(*token));

  auto client = cloud::http::Client::create(cloud::http::ai_client_settings());
  if (!client)
    return std::move(client).take_error();
  auto request = cloud::http::Request::get(
      fmt::format("{}/api/pet-animations/{}/manifest", cloud::base_url(), pet_identity_id));
  request.bearer(trimmed);
  auto response = client->send(std::move(request));
  if (!response)
    return util::fail(kServiceUnreachableMessage);
  if (response->status() == 404)
    return std::optional<CustomAnimationSet>();
  if (!response->is_success())
    return util::fail(response->status_error_text());
  auto body = response->read_all_within(kManifestLimitBytes);
  if (!body)
    return util::fail(kServiceUnreachableMessage);
  if (!*body)
    return util::fail(kManifestMalformedMessage);
  json answer = util::parse_outside_json(**body);
  if (answer.is_discarded())
    return util::fail(kManifestMalformedMessage);
  const json manifest =
      answer.is_object() && answer.contains("data") ? answer.at("data") : std::move(answer);

  const auto version_member = manifest.is_object() ? manifest.find("animationVersion")
                                                   : manifest.end();
  if (!manifest.is_object() || version_member == manifest.end() || !version_member->is_string())
    return util::fail(kManifestVersionMissingMessage);
  const std::string version = version_member->get<std::string>();
  // A version named like a staging folder would be built in itself and never be read back.
  if (!is_valid_identifier(version) || is_staging_folder_name(version))
    return util::fail(kManifestMalformedMessage);
  const std::string job_id = text_member(manifest, "jobId");

  auto root = animation_store_root(toolkit);
  if (!root)
    return std::move(root).take_error();
  const fs::path version_folder = *root / std::string(pet_identity_id) / version;
  const Sync sync{toolkit, std::string(pet_identity_id), trimmed, toolkit_progress_sink(toolkit)};

  if (const auto bundles = manifest.find("actionBundles");
      bundles != manifest.end() && bundles->is_object()) {
    auto installed = install_action_bundles(sync, *bundles, version_folder, version, job_id);
    if (!installed || *installed)
      return installed;
  }
  if (const auto complete = manifest.find("complete");
      complete == manifest.end() || *complete != json(true))
    return std::optional<CustomAnimationSet>();
  return install_frame_archive(sync, manifest, version_folder, version, job_id);
}

}  // namespace

std::size_t syncs_waiting_for(std::string_view pet_identity_id) {
  auto& turns = PetSyncTurns::instance();
  std::lock_guard lock(turns.mutex);
  const auto found = turns.waiting.find(pet_identity_id);
  return found == turns.waiting.end() ? 0 : found->second;
}

SyncAnswer sync_custom_animations_remote(platform::Toolkit& toolkit, const cloud::AuthState& auth,
                                         std::string_view pet_identity_id) {
  if (!is_valid_identifier(pet_identity_id))
    return std::optional<CustomAnimationSet>();
  const PetSyncTurn turn(pet_identity_id);
  return sync_in_turn(toolkit, auth, pet_identity_id);
}

SyncAnswer sync_custom_animations(platform::Toolkit& toolkit, const cloud::AuthState& auth,
                                  std::string_view pet_identity_id) {
  auto remote = sync_custom_animations_remote(toolkit, auth, pet_identity_id);
  if (remote && *remote)
    return remote;
  auto installed = cached_custom_animations(toolkit, pet_identity_id);
  if (remote || installed)
    return installed;
  emit_animation_progress(toolkit, pet_identity_id, kStageFailed, 0, 0, 0, remote.error());
  return remote;
}

}  // namespace purrlo::animation
