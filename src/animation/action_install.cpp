#include "animation/action_install.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "animation/frame_archive.h"
#include "animation/pack_files.h"
#include "animation/pack_store.h"
#include "animation/resumable_download.h"
#include "cloud/endpoints.h"
#include "cloud/http.h"
#include "util/files.h"

namespace purrlo::animation {

namespace fs = std::filesystem;

namespace {

util::Error error_of(const std::error_code& error) {
  return util::fail(error.message());
}

// Unpacks every frame of the bundle into `folder`, which must exist and be empty.
util::Status unpack_bundle(const fs::path& archive_file, std::string_view action,
                           const fs::path& folder) {
  return visit_archive_entries(
      archive_file, fmt::format("{} 动作包无效：", action), kArchivePathInvalidMessage,
      [&](FrameArchive& archive, std::uint64_t index, std::uint64_t,
          const std::vector<std::string_view>& parts) -> util::Status {
        if (!follows_bundle_layout(parts, action))
          return util::fail(fmt::format("{} 动作包目录结构无效", action));
        return archive.extract(index, folder / std::string(parts[2]));
      });
}

// Puts `fresh` in place of `installed`. The frames folder is exchanged in one step where the file
// system can; otherwise the old folder is moved aside first and put back when the second move
// fails.
util::Status swap_in(const fs::path& fresh, const fs::path& installed, const fs::path& aside) {
  std::error_code error;
  if (fs::exists(installed, error)) {
    auto exchanged = exchange_paths(fresh, installed);
    if (!exchanged)
      return std::move(exchanged).take_error();
    if (*exchanged) {
      remove_quietly(fresh);  // now the old frames
      return {};
    }
  }
  remove_quietly(aside);
  if (fs::exists(installed, error)) {
    fs::rename(installed, aside, error);
    if (error)
      return error_of(error);
  }
  fs::rename(fresh, installed, error);
  if (error) {
    std::error_code ignored;
    if (fs::exists(aside, ignored))
      fs::rename(aside, installed, ignored);
    return error_of(error);
  }
  remove_quietly(aside);
  return {};
}

}  // namespace

std::uint64_t announced_size(const nlohmann::json& description) {
  const auto found = description.find("sizeBytes");
  if (found == description.end() || !found->is_number_integer())
    return 0;
  if (found->is_number_unsigned())
    return found->get<std::uint64_t>();
  const auto value = found->get<std::int64_t>();
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

bool follows_bundle_layout(const std::vector<std::string_view>& parts, std::string_view action) {
  return parts.size() == 3 && parts[0] == "frames" && parts[1] == action &&
         has_png_extension(parts[2]);
}

util::Status download_and_install_action(const ActionInstall& install, std::string_view action,
                                         const nlohmann::json& bundle) {
  const auto url = bundle.find("url");
  if (url == bundle.end() || !url->is_string())
    return util::fail(kActionUrlMissingMessage);
  const auto sha256 = bundle.find("sha256");
  if (sha256 == bundle.end() || !sha256->is_string())
    return util::fail(kActionHashMissingMessage);
  const ArchiveDescription description{url->get<std::string>(), sha256->get<std::string>(),
                                       announced_size(bundle)};

  const fs::path& version = install.version_folder;
  const std::string name(action);
  const fs::path frames = version / "frames" / name;
  const fs::path hash_file = version / "action-hashes" / fmt::format("{}.sha256", action);
  const fs::path installing = version / "installing" / name;
  const fs::path aside = version / "installing" / fmt::format("{}.old", action);
  const fs::path part_file = version / "downloads" / fmt::format("{}.zip.part", action);

  // A swap cut short by the end of the process leaves the old frames aside: put them back.
  std::error_code error;
  if (!fs::exists(frames, error) && fs::is_directory(aside, error))
    fs::rename(aside, frames, error);

  // Installed only with a recorded hash and every frame whole: a power cut during an earlier
  // install may have left names without their data.
  if (const std::string recorded = read_trimmed_text(hash_file);
      !recorded.empty() && recorded == description.sha256 && frames_intact(frames, kFramesPerAction))
    return {};

  fs::create_directories(part_file.parent_path(), error);
  if (error)
    return error_of(error);

  const std::string message = fmt::format("正在下载 {} 动作", action);
  const DownloadTexts texts{
      .request_failed = fmt::format("下载 {} 动作失败", action),
      .resume_mismatch = kActionResumeMismatchMessage,
      .status_failed =
          [&](int status) {
            return fmt::format("下载 {} 动作失败：HTTP {}", action,
                               cloud::http::status_text(status));
          },
      .read_failed = fmt::format("读取 {} 动作失败", action),
      .size_missing = fmt::format("{} 动作包大小缺失", action),
      .size_exceeded = fmt::format("{} 动作包大小与清单不符", action),
  };
  const auto progress = [&](std::uint64_t received, std::uint64_t total, bool first) {
    install.progress({install.pet_identity_id, std::string(kStageDownloading),
                      first ? std::uint8_t{0} : download_percent(received, total), received, total,
                      message});
  };
  auto downloaded = download_verified(
      install.client,
      {cloud::absolute_ai_url(description.url), description.sha256, description.size_bytes,
       part_file, install.token},
      texts, progress);
  if (!downloaded)
    return std::move(downloaded).take_error();
  if (!downloaded->matched) {
    remove_quietly(part_file);
    return util::fail(fmt::format("{} 动作包校验失败", action));
  }

  remove_quietly(installing);
  fs::create_directories(installing, error);
  if (error)
    return error_of(error);
  // Nothing half-unpacked stays behind, whatever stopped the unpacking (a full disk, a bomb).
  if (auto unpacked = unpack_bundle(part_file, action, installing); !unpacked) {
    remove_quietly(installing);
    return unpacked;
  }
  if (count_entries(installing) != std::optional<std::size_t>(kFramesPerAction)) {
    remove_quietly(installing);
    return util::fail(fmt::format("{} 动作必须包含 {} 张 PNG 帧", action, kFramesPerAction));
  }
  if (auto synced = util::sync_directory(installing); !synced) {
    remove_quietly(installing);
    return synced;
  }

  fs::create_directories(frames.parent_path(), error);
  if (error)
    return error_of(error);
  fs::create_directories(hash_file.parent_path(), error);
  if (error)
    return error_of(error);
  // The old hash goes first, for good: after a power cut during the swap the action then counts
  // as not installed rather than as the old bundle with whichever frames survived.
  if (fs::remove(hash_file, error); error)
    return error_of(error);
  if (auto synced = util::sync_directory(hash_file.parent_path()); !synced)
    return synced;
  if (auto swapped = swap_in(installing, frames, aside); !swapped)
    return swapped;
  for (const auto& folder : {frames.parent_path(), installing.parent_path()})
    if (auto synced = util::sync_directory(folder); !synced)
      return synced;

  if (auto written = util::write_file_durably(hash_file, description.sha256); !written)
    return written;
  remove_quietly(part_file);
  return {};
}

}  // namespace purrlo::animation
