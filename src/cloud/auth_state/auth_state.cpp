#include "cloud/auth_state/auth_state.h"

#include <mutex>

namespace purrlo::cloud {

std::optional<std::string> AuthState::get() const {
  std::shared_lock lock(token_lock_);
  return token_;
}

void AuthState::set_storage_dir(std::filesystem::path directory) {
  std::unique_lock lock(storage_dir_lock_);
  storage_dir_ = std::move(directory);
}

std::optional<std::filesystem::path> AuthState::storage_dir() const {
  std::shared_lock lock(storage_dir_lock_);
  return storage_dir_;
}

}  // namespace purrlo::cloud
