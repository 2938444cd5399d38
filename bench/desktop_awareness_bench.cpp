// The window list and the follow step, which a docked pet calls every 16 to 80 ms.
//
// The X11 cases need a display with the windows to list; `bench/desktop-awareness.sh` makes
// one with 30 windows and sets PURRLO_BENCH_WINDOWS. Without it they are not registered, so a
// plain run never measures whatever desktop it happens to find. The scripted cases measure the
// host's own share of the work.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/dock_follow.h"
#include "desktop/dock_state.h"
#include "desktop/window_list.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_toolkit.h"

namespace {

using namespace purrlo;

constexpr int kWindows = 30;

std::shared_ptr<platform::FakeDesktopWindows> scripted_windows() {
  auto windows = std::make_shared<platform::FakeDesktopWindows>();
  for (int i = 0; i < kWindows; ++i)
    windows->add("Application " + std::to_string(i), 1000 + i,
                 {40.0 + 20 * i, 60.0 + 10 * i, 640, 480});
  return windows;
}

// A pet docked on the top edge of the window list's first window.
struct DockedPet {
  platform::FakeToolkit toolkit;
  desktop::DockState dock;

  explicit DockedPet(platform::DesktopWindows& windows) {
    platform::WindowDefinition definition;
    definition.label = "main";
    definition.size = {280, 280};
    (void)toolkit.create_window(definition);
    auto listed = desktop::visible_window_bounds(windows);
    if (listed && !listed->empty()) {
      const auto& first = listed->front();
      dock.anchor = desktop::DockAnchor{static_cast<std::uint32_t>(first.window_id),
                                        first.application,
                                        "top",
                                        20,
                                        200,
                                        200,
                                        true};
    }
  }
};

void visible_window_bounds(benchmark::State& state, platform::DesktopWindows& windows) {
  std::size_t listed = 0;
  for (auto _ : state) {
    auto result = desktop::visible_window_bounds(windows);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    listed = result->size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["windows"] = static_cast<double>(listed);
}

void follow_step(benchmark::State& state, platform::DesktopWindows& windows) {
  DockedPet pet(windows);
  if (!pet.dock.anchor) {
    state.SkipWithError("no window to dock on");
    return;
  }
  for (auto _ : state) {
    auto result = desktop::follow_docked_window(pet.toolkit, pet.dock, windows);
    if (!result || result->status == "lost") {
      state.SkipWithError(result ? "the docked window is gone" : result.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

#ifdef PURRLO_BENCH_X11
const bool x11_registered = [] {
  if (std::getenv("PURRLO_BENCH_WINDOWS") == nullptr)
    return false;
  benchmark::RegisterBenchmark("BM_VisibleWindowBounds_X11", [](benchmark::State& state) {
    auto windows = platform::create_system_desktop_windows();
    visible_window_bounds(state, *windows);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_FollowStep_X11", [](benchmark::State& state) {
    auto windows = platform::create_system_desktop_windows();
    follow_step(state, *windows);
  })->Unit(benchmark::kMicrosecond);
  return true;
}();
#endif

void BM_VisibleWindowBounds_Scripted(benchmark::State& state) {
  auto windows = scripted_windows();
  visible_window_bounds(state, *windows);
}
BENCHMARK(BM_VisibleWindowBounds_Scripted)->Unit(benchmark::kMicrosecond);

void BM_FollowStep_Scripted(benchmark::State& state) {
  auto windows = scripted_windows();
  follow_step(state, *windows);
}
BENCHMARK(BM_FollowStep_Scripted)->Unit(benchmark::kMicrosecond);

}  // namespace
