#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace purrlo::cloud {

// Cancel flags of the chat requests whose threads are running, by request id.
class AiChatState {
 public:
  std::mutex lock;  // guards requests and running
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> requests;
  // Request threads started and not yet ended (two with one id count twice).
  std::size_t running = 0;
};

}  // namespace purrlo::cloud
