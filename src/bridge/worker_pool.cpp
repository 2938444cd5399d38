#include "bridge/worker_pool.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace purrlo::bridge {

struct WorkerPool::Core {
  std::mutex lock;  // guards every member below
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t workers = 0;
  std::size_t idle = 0;
  std::size_t max_workers = 0;
  bool stopping = false;
};

namespace {

void work(std::shared_ptr<WorkerPool::Core> core);

}  // namespace

WorkerPool::WorkerPool(std::size_t max_workers, ThreadStarter start_thread)
    : core_(std::make_shared<Core>()), start_thread_(std::move(start_thread)) {
  core_->max_workers = max_workers;
  if (!start_thread_)
    start_thread_ = [](std::function<void()> run) {
      try {
        std::thread(std::move(run)).detach();
        return true;
      } catch (const std::system_error&) {
        return false;
      }
    };
}

WorkerPool::~WorkerPool() {
  std::lock_guard lock(core_->lock);
  core_->stopping = true;
  core_->wake.notify_all();
}

bool WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(core_->lock);
  // Every queued task needs a worker of its own; a long task must not hold back the next one.
  if (core_->queue.size() < core_->idle || core_->workers >= core_->max_workers) {
    core_->queue.push_back(std::move(task));
    core_->wake.notify_one();
    return true;
  }
  core_->workers++;
  lock.unlock();
  if (!start_thread_([core = core_] { work(core); })) {
    // Out of threads: the caller rejects the call; nothing is queued that no worker would run.
    lock.lock();
    core_->workers--;
    return false;
  }
  lock.lock();
  core_->queue.push_back(std::move(task));
  core_->wake.notify_one();
  return true;
}

namespace {

void work(std::shared_ptr<WorkerPool::Core> core) {
  std::unique_lock lock(core->lock);
  while (true) {
    if (!core->queue.empty()) {
      auto task = std::move(core->queue.front());
      core->queue.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (core->stopping)
      break;
    core->idle++;
    const bool woken = core->wake.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return !core->queue.empty() || core->stopping; });
    core->idle--;
    if (!woken)
      break;
  }
  core->workers--;
}

}  // namespace
}  // namespace purrlo::bridge
