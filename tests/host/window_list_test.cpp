#include "desktop/window_list.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop.h"

namespace purrlo::desktop {
namespace {

using platform::PointRect;
using platform::WindowEntry;

WindowEntry normal(std::string owner, double number, PointRect bounds) {
  WindowEntry entry;
  entry.layer = 0;
  entry.owner_name = std::move(owner);
  entry.window_number = number;
  entry.bounds = bounds;
  return entry;
}

struct FilterCase {
  const char* name;
  WindowEntry entry;
  bool kept;
};

WindowEntry with(WindowEntry entry, auto change) {
  change(entry);
  return entry;
}

const WindowEntry kEditor = normal("Editor", 42, {100, 50, 800, 600});

class WindowFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(WindowFilter, keeps_only_ordinary_windows_of_other_applications) {
  const auto kept = filter_window_entries({GetParam().entry});
  EXPECT_EQ(kept.size(), GetParam().kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowFilter,
    testing::Values(
        FilterCase{"ordinary_window", kEditor, true},
        FilterCase{"exactly_181_by_121", normal("Editor", 1, {0, 0, 181, 121}), true},
        FilterCase{"width_180_dropped", normal("Editor", 1, {0, 0, 180, 500}), false},
        FilterCase{"height_120_dropped", normal("Editor", 1, {0, 0, 500, 120}), false},
        FilterCase{"width_180_5_rounds_up", normal("Editor", 1, {0, 0, 180.5, 121}), true},
        FilterCase{"height_120_4_rounds_down", normal("Editor", 1, {0, 0, 500, 120.4}), false},
        FilterCase{"own_name_kittora", normal("Kittora Desktop Pet", 1, {0, 0, 500, 500}), false},
        FilterCase{"own_name_lowercase", normal("kittora-desktop-pet", 1, {0, 0, 500, 500}), false},
        FilterCase{"own_name_purrlo", normal("Purrlo", 1, {0, 0, 500, 500}), false},
        FilterCase{"own_name_is_case_sensitive", normal("purrlo-editor", 1, {0, 0, 500, 500}),
                   true},
        FilterCase{"own_instance_name", with(kEditor, [](auto& e) { e.instance_name = "Purrlo"; }),
                   false},
        FilterCase{"own_process", with(kEditor, [](auto& e) { e.from_this_process = true; }),
                   false},
        FilterCase{"empty_owner", with(kEditor, [](auto& e) { e.owner_name = ""; }), false},
        FilterCase{"missing_owner", with(kEditor, [](auto& e) { e.owner_name.reset(); }), false},
        FilterCase{"layer_above_normal", with(kEditor, [](auto& e) { e.layer = 3; }), false},
        FilterCase{"layer_missing", with(kEditor, [](auto& e) { e.layer.reset(); }), false},
        FilterCase{"layer_fractional", with(kEditor, [](auto& e) { e.layer = 0.5; }), false},
        FilterCase{"window_number_zero", with(kEditor, [](auto& e) { e.window_number = 0; }),
                   false},
        FilterCase{"window_number_missing", with(kEditor, [](auto& e) { e.window_number.reset(); }),
                   false},
        FilterCase{"window_number_beyond_32_bits",
                   with(kEditor, [](auto& e) { e.window_number = 4294967296.0; }), false},
        FilterCase{"bounds_missing", with(kEditor, [](auto& e) { e.bounds.reset(); }), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowFilter, keeps_order_and_rounds_half_away_from_zero) {
  const auto kept = filter_window_entries({
      normal("Front", 7, {-10.5, 20.5, 300.4, 200.6}),
      normal("Purrlo", 8, {0, 0, 400, 400}),
      normal("Back", 9, {1.49, -0.5, 500, 300}),
  });
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (VisibleWindow{"Front", 7, -11, 21, 300, 201}));
  EXPECT_EQ(kept[1], (VisibleWindow{"Back", 9, 1, -1, 500, 300}));
}

TEST(VisibleWindowBounds, passes_the_window_system_failure_on) {
  platform::FakeDesktopWindows source;
  source.set_failure(kNoWindowListMessage);
  auto listed = visible_window_bounds(source);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "无法读取系统窗口列表");
}

TEST(VisibleWindowBounds, no_qualifying_window_is_an_empty_list_not_an_error) {
  platform::FakeDesktopWindows source;
  source.add("Purrlo", 3, {0, 0, 600, 600});
  auto listed = visible_window_bounds(source);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
}

TEST(VisibleWindowBounds, without_an_installed_source_the_list_is_unavailable) {
  install_window_source(nullptr);
  auto listed = visible_window_bounds(*window_source());
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), kNoWindowListMessage);
}

TEST(ToPhysical, multiplies_points_by_the_scale_factor) {
  const VisibleWindow points{"Editor", 5, 10, -20, 301, 151};
  EXPECT_EQ(to_physical(points, 2.0), (VisibleWindow{"Editor", 5, 20, -40, 602, 302}));
  EXPECT_EQ(to_physical(points, 1.5), (VisibleWindow{"Editor", 5, 15, -30, 452, 227}));
  EXPECT_EQ(to_physical(points, 1.0), points);
}

}  // namespace
}  // namespace purrlo::desktop
