#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace purrlo::bridge {

// Blocking workers for the worker commands. Grows when every worker is busy (a pack download must
// not hold back a conversation list) and lets idle workers go after a while. Workers are detached;
// the pool's shared core outlives the pool object.
class WorkerPool {
 public:
  // Starts a detached thread running the function; false when the system refuses one.
  using ThreadStarter = std::function<bool(std::function<void()>)>;

  explicit WorkerPool(std::size_t max_workers = 64, ThreadStarter start_thread = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when no worker could be started for the task (the system is out of threads).
  bool submit(std::function<void()> task);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  ThreadStarter start_thread_;
};

}  // namespace purrlo::bridge
