#include "cloud/auth_state/auth_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cloud/envelope.h"
#include "util/base64.h"
#include "util/files.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace purrlo::cloud {

namespace {

constexpr const char* kLockFailed = "login state lock failed";
constexpr const char* kDeviceLockFailed = "device state lock failed";
constexpr const char* kStorageNotReady = "认证存储目录未就绪";
constexpr const char* kStorageInvalid = "认证存储目录无效";
constexpr const char* kDeviceMismatch = "登录令牌与本机设备不匹配，请重新扫码";

// A lock that cannot be taken (the system refuses it) reads as a failed lock, never as a crash.
template <class Lock, class Mutex>
std::optional<Lock> take(Mutex& mutex) {
  try {
    return std::optional<Lock>(std::in_place, mutex);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

template <class Mutex>
auto read_lock(Mutex& mutex) {
  return take<std::shared_lock<Mutex>>(mutex);
}
template <class Mutex>
auto write_lock(Mutex& mutex) {
  return take<std::unique_lock<Mutex>>(mutex);
}

std::filesystem::path writing_path(const std::filesystem::path& path) {
  std::filesystem::path temporary = path;
  temporary.replace_extension("json.writing");
  return temporary;
}

// Creates the file owner-only from its first moment (an earlier leftover is removed first, since
// opening an existing file keeps its old permissions), writes it whole and flushes it to disk.
util::Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return util::fail(util::system_error_text(errno));
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0)
    return util::fail(util::system_error_text(errno));
  util::Status status;
  if (::fchmod(descriptor, 0600) != 0)
    status = util::fail(util::system_error_text(errno));
  if (status)
    status = util::write_all(descriptor, bytes);
  if (status && ::fsync(descriptor) != 0)
    status = util::fail(util::system_error_text(errno));
  if (::close(descriptor) != 0 && status)
    status = util::fail(util::system_error_text(errno));
  if (!status)
    ::unlink(path.c_str());
  return status;
}

}  // namespace

std::optional<TokenDeviceBinding> token_device_binding(std::string_view token) {
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos)
    return std::nullopt;
  std::string_view payload = token.substr(first_dot + 1);
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = util::base64url_decode(payload);
  if (!bytes)
    return std::nullopt;
  const auto claims = parse_json(*bytes);
  if (!claims || !claims->is_object())
    return std::nullopt;
  // A claim of the wrong type makes the payload unreadable; a missing one reads as empty.
  std::string device_id;
  std::string platform;
  for (auto [name, target] : {std::pair{"device_id", &device_id}, {"platform", &platform}}) {
    const auto found = claims->find(name);
    if (found == claims->end())
      continue;
    if (!found->is_string())
      return std::nullopt;
    *target = found->get<std::string>();
  }
  if (util::is_blank(device_id) || util::is_blank(platform))
    return std::nullopt;
  // Only ASCII case matters: the one platform accepted is "macos".
  return TokenDeviceBinding{device_id, util::to_lower_ascii(platform)};
}

std::optional<std::string> AuthState::get() const {
  auto lock = read_lock(token_lock_);
  if (!lock)
    return std::nullopt;
  return token_;
}

void AuthState::set_storage_dir(std::filesystem::path directory) {
  if (auto lock = write_lock(storage_dir_lock_))
    storage_dir_ = std::move(directory);
}

std::optional<std::filesystem::path> AuthState::storage_dir() const {
  auto lock = read_lock(storage_dir_lock_);
  if (!lock)
    return std::nullopt;
  return storage_dir_;
}

std::optional<std::filesystem::path> AuthState::local_path() const {
  auto directory = storage_dir();
  if (!directory)
    return std::nullopt;
  return *directory / kAuthFileName;
}

util::Result<std::string> AuthState::device_id() {
  const auto usable = [](const std::optional<std::string>& id) {
    return id && !util::is_blank(*id);
  };
  if (auto lock = read_lock(device_id_lock_); lock && usable(device_id_))
    return *device_id_;

  // Creating one goes under the file lock, so two first calls agree on one id and the start-up
  // load cannot slip in between creating and persisting.
  std::lock_guard file_guard(file_lock_);
  std::string created;
  {
    auto lock = write_lock(device_id_lock_);
    if (!lock)
      return util::fail(kDeviceLockFailed);
    if (usable(device_id_))
      return *device_id_;
    auto fresh = util::random_uuid_v4();
    if (!fresh)
      return std::move(fresh).take_error();
    device_id_ = created = std::move(*fresh);
  }
  if (auto persisted = write_file_locked(); !persisted)
    return std::move(persisted).take_error();
  return created;
}

util::Status AuthState::save(const std::string& token) {
  auto device = device_id();
  if (!device)
    return std::move(device).take_error();
  const auto binding = token_device_binding(token);
  if (!binding || binding->device_id != *device || binding->platform != "macos")
    return util::fail(kDeviceMismatch);
  std::lock_guard file_guard(file_lock_);
  {
    auto lock = write_lock(token_lock_);
    if (!lock)
      return util::fail(kLockFailed);
    token_ = token;
  }
  return write_file_locked();
}

util::Result<bool> AuthState::clear_if_matches(const std::string& token) {
  std::lock_guard file_guard(file_lock_);
  auto lock = write_lock(token_lock_);
  if (!lock)
    return util::fail(kLockFailed);
  if (token_ != token)
    return false;
  delete_file_locked();
  token_.reset();
  return true;
}

util::Status AuthState::sign_out() {
  std::lock_guard file_guard(file_lock_);
  delete_file_locked();
  auto lock = write_lock(token_lock_);
  if (!lock)
    return util::fail(kLockFailed);
  token_.reset();
  return {};
}

util::Status AuthState::persist_local() {
  std::lock_guard file_guard(file_lock_);
  return write_file_locked();
}

util::Status AuthState::write_file_locked() {
  const auto path = local_path();
  if (!path)
    return util::fail(kStorageNotReady);
  if (!path->has_parent_path())
    return util::fail(kStorageInvalid);
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error)
    return util::fail(error.message());

  std::string token;
  if (auto lock = read_lock(token_lock_))
    token = token_.value_or("");
  std::string device;
  if (auto lock = read_lock(device_id_lock_))
    device = device_id_.value_or("");
  nlohmann::ordered_json record;
  record["token"] = token;
  record["device_id"] = device;

  const auto temporary = writing_path(*path);
  if (auto written = write_private_file(temporary, to_json_text(record)); !written)
    return written;
  if (::rename(temporary.c_str(), path->c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temporary.c_str());
    return util::fail(util::system_error_text(rename_error));
  }
  return {};
}

void AuthState::delete_file_locked() {
  if (const auto path = local_path()) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
}

void AuthState::load_saved() {
  std::lock_guard file_guard(file_lock_);
  std::string token;
  std::string device;
  if (const auto path = local_path()) {
    if (auto content = util::read_file(*path)) {
      if (auto record = parse_json(*content); record && record->is_object()) {
        const auto saved_token = string_member(*record, "token");
        const auto saved_device = string_member(*record, "device_id");
        if (saved_token && saved_device) {
          token = *saved_token;
          device = *saved_device;
        }
      }
    }
  }
  if (!token.empty()) {
    const auto binding = token_device_binding(token);
    const bool belongs = binding && !device.empty() &&
                         binding->device_id == util::trim_white_space(device) &&
                         binding->platform == "macos";
    if (!belongs) {
      token.clear();
      device.clear();
      delete_file_locked();
    }
  }
  if (auto lock = write_lock(token_lock_)) {
    if (token.empty())
      token_.reset();
    else
      token_ = token;
  }
  if (auto lock = write_lock(device_id_lock_)) {
    if (device.empty())
      device_id_.reset();
    else
      device_id_ = device;
  }
}

}  // namespace purrlo::cloud
