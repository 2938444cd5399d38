#pragma once

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>

namespace purrlo::cloud {

// The signed-in user's token, this device's id and where the login file lives. Each cell has its
// own reader-writer lock; no caller holds two of them at once.
class AuthState {
 public:
  // A copy of the current token; none while signed out.
  std::optional<std::string> get() const;
  void set_storage_dir(std::filesystem::path directory);
  std::optional<std::filesystem::path> storage_dir() const;

 private:
  mutable std::shared_mutex token_lock_;  // guards token_
  std::optional<std::string> token_;
  mutable std::shared_mutex device_id_lock_;  // guards device_id_
  std::optional<std::string> device_id_;
  mutable std::shared_mutex storage_dir_lock_;  // guards storage_dir_
  std::optional<std::filesystem::path> storage_dir_;
};

}  // namespace purrlo::cloud
