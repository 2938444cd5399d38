#include "updater/updater.h"

#include <condition_variable>
#include <system_error>
#include <thread>

#include "cloud/http.h"
#include "updater/program_install.h"

namespace purrlo::updater {

namespace {

namespace http = cloud::http;

// Far above any real package; keeps a wrong address from filling the memory.
constexpr std::uint64_t kLargestPackage = 512ull * 1024 * 1024;
constexpr std::uint64_t kLargestManifest = 1024 * 1024;

// Answers false once the caller stopped waiting: the transfer then ends early.
using ChunkReport = std::function<bool(std::uint64_t, std::optional<std::uint64_t>)>;

util::Result<std::string> fetch_body(const std::string& url, std::chrono::milliseconds time_limit,
                                     std::uint64_t largest, const ChunkReport& report) {
  auto client = http::Client::create({.connect_limit = time_limit, .time_limit = time_limit});
  if (!client)
    return std::move(client).take_error();
  auto response = client->send(http::Request::get(url));
  if (!response)
    return std::move(response).take_error();
  if (!response->is_success())
    return util::fail(response->status_error_text());
  const auto total = response->content_length();
  if (total && *total > largest)
    return util::fail("更新文件过大");
  std::string body;
  if (!report(0, total))
    return util::fail("");
  while (true) {
    auto chunk = response->read_chunk();
    if (!chunk)
      return std::move(chunk).take_error();
    if (!*chunk)
      break;
    body += **chunk;
    if (body.size() > largest)
      return util::fail("更新文件过大");
    if (!report(body.size(), total))
      return util::fail("");
  }
  return body;
}

// The client's limits bound each wait for the server; the time limit here bounds the whole
// exchange. The transfer runs on a thread of its own that the caller leaves behind when the time
// is up; it stops at its next piece or its own silence limit.
util::Result<std::string> fetch(const std::string& url, std::chrono::milliseconds time_limit,
                                std::uint64_t largest, const DownloadProgress& progress) {
  struct Shared {
    std::mutex mutex;  // guards everything below
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    util::Result<std::string> result = util::fail("");
  };
  auto shared = std::make_shared<Shared>();
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  try {
    std::thread([shared, url, time_limit, largest, progress] {
      // Progress is reported under the lock, so none arrives after the caller gave up.
      const ChunkReport report = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        std::lock_guard lock(shared->mutex);
        if (!shared->abandoned && progress)
          progress(received, total);
        return !shared->abandoned;
      };
      auto result = fetch_body(url, time_limit, largest, report);
      {
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done = true;
      }
      shared->finished.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    return util::fail(error.what());
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->finished.wait_until(lock, deadline, [&] { return shared->done; })) {
    shared->abandoned = true;
    return util::fail("操作超时（" + std::to_string(time_limit.count()) + " 毫秒）");
  }
  return std::move(shared->result);
}

}  // namespace

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

util::Result<std::optional<AvailableUpdate>> Updater::check(std::chrono::milliseconds time_limit) {
  std::lock_guard lock(mutex_);
  auto text = fetch(settings_.endpoint, time_limit, kLargestManifest, {});
  if (!text)
    return util::fail("检查更新失败：" + text.error());
  auto package = read_update_manifest(*text, settings_.platform);
  if (!package)
    return std::move(package).take_error();
  const auto order = compare_versions(package->version, settings_.current_version);
  if (!order)
    return util::fail("无法比较版本 " + package->version + " 与 " + settings_.current_version);
  if (*order <= 0) {
    found_.reset();
    verified_program_.reset();
    return std::optional<AvailableUpdate>{};
  }
  AvailableUpdate update{package->version, settings_.current_version, package->date,
                         package->notes};
  if (!found_ || found_->version != package->version || found_->url != package->url ||
      found_->signature != package->signature)
    verified_program_.reset();
  found_ = *std::move(package);
  return std::optional<AvailableUpdate>(std::move(update));
}

util::Status Updater::download(std::chrono::milliseconds time_limit,
                               const DownloadProgress& progress) {
  std::lock_guard lock(mutex_);
  if (!found_)
    return util::fail("请先检查更新");
  verified_program_.reset();
  // A copy that could never be replaced need not fetch the package at all.
  if (auto target = check_install_target(settings_.running_program, settings_.installed_program);
      !target)
    return std::move(target).take_error();
  // Everything that can be refused is refused before the package is looked into.
  auto key = parse_minisign_public_key(settings_.public_key);
  if (!key)
    return std::move(key).take_error();
  auto signature = parse_minisign_signature(found_->signature);
  if (!signature)
    return std::move(signature).take_error();
  auto archive = fetch(found_->url, time_limit, kLargestPackage, progress);
  if (!archive)
    return util::fail("下载更新失败：" + archive.error());
  if (auto verified = verify_minisign(*key, *signature, *archive); !verified)
    return verified;
  auto program = program_from_archive(*archive, settings_.archive_entry);
  if (!program)
    return std::move(program).take_error();
  verified_program_ = *std::move(program);
  return {};
}

util::Status Updater::install() {
  std::lock_guard lock(mutex_);
  if (!verified_program_)
    return util::fail("请先下载更新");
  auto target = check_install_target(settings_.running_program, settings_.installed_program);
  if (!target)
    return std::move(target).take_error();
  if (auto replaced = replace_program(*target, *verified_program_); !replaced)
    return replaced;
  verified_program_.reset();
  found_.reset();
  return {};
}

}  // namespace purrlo::updater
