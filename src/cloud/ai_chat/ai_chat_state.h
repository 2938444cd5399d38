#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace purrlo::cloud {

// Cancel flags of the chat requests whose threads are running, by request id.
class AiChatState {
 public:
  std::mutex lock;  // guards requests
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> requests;
};

}  // namespace purrlo::cloud
