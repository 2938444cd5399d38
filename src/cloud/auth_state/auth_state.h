#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace purrlo::cloud {

inline constexpr const char* kAuthFileName = "desktop-auth.json";

// The two claims of a login token the host reads: the device it was issued to and the platform,
// lower-cased.
struct TokenDeviceBinding {
  std::string device_id;
  std::string platform;
  friend bool operator==(const TokenDeviceBinding&, const TokenDeviceBinding&) = default;
};

// Reads the binding from the token's payload segment (base64url without padding, a JSON object);
// none when anything is missing, blank or malformed. The signature is not checked.
std::optional<TokenDeviceBinding> token_device_binding(std::string_view token);

// The signed-in user's token, this installation's device id and where desktop-auth.json lives.
// Each cell has its own reader-writer lock; no operation holds two cell locks at once, and token
// comes before device when both are needed in turn. Readers always get copies.
class AuthState {
 public:
  // A copy of the current token; none while signed out.
  std::optional<std::string> get() const;

  void set_storage_dir(std::filesystem::path directory);
  std::optional<std::filesystem::path> storage_dir() const;
  // The login file's path; none while the storage directory is not set.
  std::optional<std::filesystem::path> local_path() const;

  // The stored device id as stored, or a new random one (kept in memory even when persisting it
  // fails, so the next call answers it without error).
  util::Result<std::string> device_id();

  // Accepts a freshly issued token when it is bound to this device and to "macos", and persists.
  // A refused token leaves the current one in place.
  util::Status save(const std::string& token);

  // Signs out only when the current token is exactly `token` (the one a rejected call carried),
  // deleting the login file. Answers whether it cleared.
  util::Result<bool> clear_if_matches(const std::string& token);

  // Signs out whatever the token: deletes the login file, empties the token. The device id stays.
  util::Status sign_out();

  // Writes token and device id to the login file through a temporary file that is never readable
  // by anybody but the owner.
  util::Status persist_local();

  // Reads the login file once at start-up. A token that does not belong to the saved device id is
  // dropped together with the id and the file. Never fails.
  void load_saved();

 private:
  util::Status write_file_locked();
  void delete_file_locked();

  // Serialises every write and delete of the login file, so the file always ends up holding the
  // state of the latest writer. Taken before a cell lock, never while holding one.
  mutable std::mutex file_lock_;
  mutable std::shared_mutex token_lock_;  // guards token_
  std::optional<std::string> token_;
  mutable std::shared_mutex device_id_lock_;  // guards device_id_
  std::optional<std::string> device_id_;
  mutable std::shared_mutex storage_dir_lock_;  // guards storage_dir_
  std::optional<std::filesystem::path> storage_dir_;
};

}  // namespace purrlo::cloud
