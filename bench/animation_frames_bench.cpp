// The fallback frame path of the pet page: one action of a custom pack (124 frames of 40 KB) read,
// Base64-encoded and answered as JSON through the real command table. Goal: under 40 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "animation/pack_store.h"
#include "app/command_rows.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "pet_window/motion_queue.h"
#include "platform/fake/fake_toolkit.h"

namespace {

namespace fs = std::filesystem;

class FrameStore {
 public:
  FrameStore() {
    std::string pattern = fs::temp_directory_path() / "purrlo-frames-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      std::abort();
    root_ = pattern;
    const fs::path folder = root_ / "pet-animations" / "pet-1" / "v1" / "frames" / "idle";
    fs::create_directories(folder);
    std::mt19937 random(1);
    std::string bytes(40 * 1024, '\0');
    for (int index = 1; index <= purrlo::animation::kFramesPerAction; ++index) {
      for (auto& byte : bytes)
        byte = static_cast<char>(random());
      char name[16];
      std::snprintf(name, sizeof name, "%04d.png", index);
      std::ofstream(folder / name, std::ios::binary).write(bytes.data(), bytes.size());
    }
  }
  ~FrameStore() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void load_custom_pet_animation_frames_124_of_40kb(benchmark::State& state) {
  FrameStore store;
  purrlo::platform::FakeToolkit toolkit;
  toolkit.directories = purrlo::platform::UserDirectories{
      store.root(), store.root() / "config", store.root() / "cache", store.root() / "log"};
  purrlo::pet_window::MotionQueue motions{toolkit};
  purrlo::bridge::WorkerPool workers;
  purrlo::bridge::Dispatcher dispatcher{
      workers,
      purrlo::app::command_rows(toolkit, purrlo::app::ManagedStates::create_empty(), motions)};
  toolkit.set_invoke_handler(
      [&](purrlo::platform::Invocation invocation, purrlo::platform::Reply reply) {
        dispatcher.dispatch(std::move(invocation), std::move(reply));
      });
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    auto answer =
        toolkit.invoke("main", "load_custom_pet_animation_frames",
                       R"({"petIdentityId":"pet-1","animationVersion":"v1","action":"idle"})");
    if (!answer->ok) {
      state.SkipWithError(answer->value.c_str());
      break;
    }
    answer_bytes = answer->value.size();
    benchmark::DoNotOptimize(answer->value.data());
  }
  state.counters["answer_MB"] = static_cast<double>(answer_bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 124 * 40 * 1024);
}
// The machine is shared: the minimum of the repetitions is the figure least disturbed by others.
BENCHMARK(load_custom_pet_animation_frames_124_of_40kb)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& values) {
                          return *std::min_element(values.begin(), values.end());
                        })
    ->ReportAggregatesOnly(true);

}  // namespace
