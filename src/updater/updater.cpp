#include "updater/updater.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

#include "cloud/http.h"
#include "updater/program_install.h"
#include "util/files.h"

namespace purrlo::updater {

namespace {

namespace http = cloud::http;

constexpr std::uint64_t kLargestManifest = 1024 * 1024;
constexpr std::string_view kTooLarge = "更新文件过大";

// Answers false once the caller stopped waiting: the transfer then ends early.
using ChunkReport = std::function<bool(std::uint64_t, std::optional<std::uint64_t>)>;

// Where a transfer's bytes go. Shared with the transfer's thread, which may outlive the caller.
class Body {
 public:
  virtual ~Body() = default;
  virtual util::Status append(std::string_view bytes) = 0;
};

class TextBody final : public Body {
 public:
  util::Status append(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

// The package goes to disk as it arrives; memory holds one piece at a time.
class FileBody final : public Body {
 public:
  explicit FileBody(util::FileDescriptor file) : file(std::move(file)) {}
  util::Status append(std::string_view bytes) override {
    if (auto written = write_all(file.get(), bytes); !written)
      return util::fail("无法保存更新：" + written.error());
    return {};
  }
  util::FileDescriptor file;
};

util::Status fetch_body(const std::string& url, std::chrono::milliseconds time_limit,
                        std::uint64_t largest, Body& body, const ChunkReport& report) {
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
    return util::fail(std::string(kTooLarge));
  std::uint64_t received = 0;
  if (!report(0, total))
    return util::fail("");
  while (true) {
    auto chunk = response->read_chunk();
    if (!chunk)
      return std::move(chunk).take_error();
    if (!*chunk)
      break;
    received += (*chunk)->size();
    if (received > largest)
      return util::fail(std::string(kTooLarge));
    if (auto kept = body.append(**chunk); !kept)
      return kept;
    if (!report(received, total))
      return util::fail("");
  }
  return {};
}

// The client's limits bound each wait for the server; the time limit here bounds the whole
// exchange. The transfer runs on a thread of its own that the caller leaves behind when the time
// is up; it stops at its next piece or its own silence limit.
util::Status fetch(const std::string& url, std::chrono::milliseconds time_limit,
                   std::uint64_t largest, std::shared_ptr<Body> body,
                   const DownloadProgress& progress) {
  struct Shared {
    std::mutex mutex;  // guards everything below
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    util::Status result = util::fail("");
  };
  auto shared = std::make_shared<Shared>();
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  try {
    std::thread([shared, url, time_limit, largest, body, progress] {
      // Progress is reported under the lock, so none arrives after the caller gave up.
      const ChunkReport report = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        std::lock_guard lock(shared->mutex);
        if (!shared->abandoned && progress)
          progress(received, total);
        return !shared->abandoned;
      };
      auto result = fetch_body(url, time_limit, largest, *body, report);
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

// A read-only view of a whole file, for checking its signature and opening it as an archive.
class MappedFile {
 public:
  static util::Result<MappedFile> of(int file) {
    struct stat status {};
    if (::fstat(file, &status) != 0)
      return util::fail(util::system_error_text(errno));
    MappedFile mapped;
    mapped.size_ = static_cast<std::size_t>(status.st_size);
    if (mapped.size_ == 0)
      return mapped;
    void* at = ::mmap(nullptr, mapped.size_, PROT_READ, MAP_PRIVATE, file, 0);
    if (at == MAP_FAILED)
      return util::fail(util::system_error_text(errno));
    mapped.data_ = at;
    return mapped;
  }
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_ != nullptr)
      ::munmap(data_, size_);
  }
  std::string_view view() const {
    return data_ == nullptr ? std::string_view{}
                            : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  MappedFile() = default;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

util::Result<std::optional<AvailableUpdate>> Updater::check(std::chrono::milliseconds time_limit) {
  if (updated_by_package_manager())
    return util::fail(std::string(kUpdatedByPackageManager));
  std::lock_guard lock(mutex_);
  const auto text = std::make_shared<TextBody>();
  if (auto fetched = fetch(settings_.endpoint, time_limit, kLargestManifest, text, {}); !fetched)
    return util::fail("检查更新失败：" + fetched.error());
  auto package = read_update_manifest(text->text, settings_.platform);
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
  if (updated_by_package_manager())
    return util::fail(std::string(kUpdatedByPackageManager));
  std::lock_guard lock(mutex_);
  if (!found_)
    return util::fail("请先检查更新");
  verified_program_.reset();
  // Never back to the running version or an older one, whatever the manifest said.
  if (const auto order = compare_versions(found_->version, settings_.current_version);
      !order || *order <= 0)
    return util::fail("更新版本 " + found_->version + " 不比当前版本新");
  // A copy that could never be replaced need not fetch the package at all.
  auto target = install_target();
  if (!target)
    return std::move(target).take_error();
  // Everything that can be refused is refused before the package is looked into.
  auto key = parse_minisign_public_key(settings_.public_key);
  if (!key)
    return std::move(key).take_error();
  auto signature = parse_minisign_signature(found_->signature);
  if (!signature)
    return std::move(signature).take_error();
  // Beside the program, nameless: on the disk that will hold it, and gone whatever ends the
  // process.
  auto file = anonymous_file(target->parent_path());
  if (!file)
    return util::fail("下载更新失败：" + file.error());
  const auto archive = std::make_shared<FileBody>(std::move(file).value());
  if (auto fetched = fetch(found_->url, time_limit, settings_.largest_package, archive, progress);
      !fetched)
    return util::fail("下载更新失败：" + fetched.error());
  auto mapped = MappedFile::of(archive->file.get());
  if (!mapped)
    return util::fail("下载更新失败：" + mapped.error());
  if (auto verified = verify_minisign(*key, *signature, mapped->view()); !verified)
    return verified;
  // Only now is the comment known to come from the publisher: it must name this very package.
  if (auto named =
          check_signed_package(signature->trusted_comment, found_->version, settings_.platform);
      !named)
    return named;
  auto program = anonymous_file(target->parent_path());
  if (!program)
    return std::move(program).take_error();
  if (auto copied =
          copy_program_from_archive(mapped->view(), settings_.archive_entry, program->get());
      !copied)
    return copied;
  verified_program_ = std::move(program).value();
  return {};
}

util::Status Updater::install() {
  if (updated_by_package_manager())
    return util::fail(std::string(kUpdatedByPackageManager));
  std::lock_guard lock(mutex_);
  if (!verified_program_)
    return util::fail("请先下载更新");
  auto target = install_target();
  if (!target)
    return std::move(target).take_error();
  if (auto replaced = replace_program(*target, verified_program_->get()); !replaced)
    return replaced;
  verified_program_.reset();
  found_.reset();
  return {};
}

util::Result<std::filesystem::path> Updater::install_target() const {
  if (!settings_.user_installed_program.empty()) {
    std::error_code error;
    const auto running = std::filesystem::weakly_canonical(settings_.running_program, error);
    if (!error &&
        running == std::filesystem::weakly_canonical(settings_.user_installed_program, error) &&
        !error)
      return check_install_target(settings_.running_program, settings_.user_installed_program);
  }
  return check_install_target(settings_.running_program, settings_.installed_program);
}

bool Updater::updated_by_package_manager() {
  std::lock_guard lock(ownership_mutex_);
  if (!package_managed_)
    package_managed_ = !settings_.running_program.empty() &&
                       owned_by_package_manager(settings_.running_program, settings_.package_lists);
  return *package_managed_;
}

}  // namespace purrlo::updater
