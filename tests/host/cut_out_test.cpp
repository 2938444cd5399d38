/*
 * Checks two pure functions: one turns a picture's alpha channel into horizontal runs of pixels,
 * the other decides from a list of windows whether the pet is covered. The outline tests paint
 * alpha values into an Image and compare the runs it yields. The covering tests build lists from
 * other() and ours(), ordered front to back, and compare one yes or no per row. Neither group
 * needs a display.
 */
#include "platform/gtk/rules/cut_out.h"

#include <gtest/gtest.h>

#include <vector>

namespace purrlo::platform {
namespace {

// Premultiplied ARGB words, one per pixel; each row padded to `stride` bytes.
struct Image {
  int width;
  int height;
  std::size_t stride;
  std::vector<std::uint32_t> words;

  // The stride counts bytes, the padding words. A width of 3 with 2 padding words gives a stride
  // of 20 and 5 words per row.
  Image(int w, int h, int padding_words = 0)
      : width(w), height(h), stride((w + padding_words) * 4), words((w + padding_words) * h, 0) {}
  // Alpha goes into the top byte and again into the lowest, so no colour part exceeds alpha, as
  // premultiplied pixels require.
  void set_alpha(int x, int y, std::uint8_t alpha) {
    words[y * (stride / 4) + x] = static_cast<std::uint32_t>(alpha) << 24 | alpha;  // blue-ish
  }
  std::vector<Rect> runs() const {
    return outline_runs(reinterpret_cast<const std::uint8_t*>(words.data()), width, height,
                        stride);
  }
};

// The threshold is inclusive: kOutlineAlpha belongs to the outline, one less does not. The clear
// pixel at x = 4 splits row 0 into a run of two at x = 2 and a run of one at x = 5.
TEST(Outline, only_pixels_opaque_enough_belong_to_it) {
  Image image(6, 2);
  // Row 0: a shadow (faint), an edge just under the threshold, then the pet.
  image.set_alpha(0, 0, 41);
  image.set_alpha(1, 0, kOutlineAlpha - 1);
  image.set_alpha(2, 0, kOutlineAlpha);
  image.set_alpha(3, 0, 255);
  image.set_alpha(5, 0, 255);
  // Row 1: nothing at all.
  EXPECT_EQ(image.runs(), (std::vector<Rect>{{2, 0, 2, 1}, {5, 0, 1, 1}}));
}

TEST(Outline, runs_reach_the_right_edge_and_padding_is_never_read_as_pixels) {
  // Each row holds 3 pixels and 2 padding words. Full rows must still give one run each, 3 wide,
  // and not merge downwards.
  Image image(3, 3, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      image.words[y * 5 + x] = 0xFF000000u;  // padding opaque too: must not count
  EXPECT_EQ(image.runs(),
            (std::vector<Rect>{{0, 0, 3, 1}, {0, 1, 3, 1}, {0, 2, 3, 1}}));
}

TEST(Outline, unusable_images_give_no_outline) {
  Image image(2, 2);
  // One opaque pixel makes sure that an empty result comes from the bad argument and not from an
  // empty picture.
  image.set_alpha(0, 0, 255);
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(image.words.data());
  EXPECT_TRUE(outline_runs(nullptr, 2, 2, 8).empty());
  EXPECT_TRUE(outline_runs(pixels, 0, 2, 8).empty());
  EXPECT_TRUE(outline_runs(pixels, 2, -1, 8).empty());
  EXPECT_TRUE(outline_runs(pixels, 2, 2, 4).empty());  // stride shorter than a row
}

WindowEntry other(double x, double y, double w, double h) {
  WindowEntry entry;
  entry.bounds = PointRect{x, y, w, h};
  return entry;
}

WindowEntry ours(double x, double y, double w, double h) {
  WindowEntry entry = other(x, y, w, h);
  entry.from_this_process = true;
  return entry;
}

// The pet spans 1616 to 1896 across and 776 to 1056 down, so a window of 1920 by 1080 at the
// origin covers it whole.
TEST(HiddenBehindOthers, only_a_window_in_front_covering_it_whole_hides_it) {
  const PointRect pet{1616, 776, 280, 280};
  struct Case {
    const char* name;
    std::vector<WindowEntry> list;
    bool hidden;
  };
  // Windows are judged one by one: those ending and starting at x = 1700 cover the pet together,
  // yet neither does alone. Windows of this process do not hide it. When others are listed and the
  // pet is not, it counts as hidden, but an empty list says nothing and gives false. In the last
  // row the right edge is -0.25 + 1920.2 = 1919.95, still beyond 1896.
  const std::vector<Case> cases = {
      {"fullscreen window in front", {other(0, 0, 1920, 1080), ours(1616, 776, 280, 280)}, true},
      {"fullscreen window behind", {ours(1616, 776, 280, 280), other(0, 0, 1920, 1080)}, false},
      {"in front, covering part", {other(0, 0, 1700, 1080), ours(1616, 776, 280, 280)}, false},
      {"several in front, none whole",
       {other(0, 0, 1700, 1080), other(1700, 0, 220, 1080), ours(1616, 776, 280, 280)},
       false},
      {"our own chat window in front", {ours(0, 0, 1920, 1080), ours(1616, 776, 280, 280)}, false},
      {"not listed (another workspace)", {other(0, 0, 1920, 1080)}, true},
      {"nothing listed", {}, false},
      {"a window without a place", {WindowEntry{}, ours(1616, 776, 280, 280)}, false},
      {"fractions of a pixel", {other(-0.25, 0, 1920.2, 1080), ours(1616, 776, 280, 280)}, true},
  };
  for (const auto& test : cases)
    EXPECT_EQ(hidden_behind_others(test.list, pet), test.hidden) << test.name;
  // A pet without an area is not hidden, even though this same list hides the real one.
  EXPECT_FALSE(hidden_behind_others({other(0, 0, 1920, 1080)}, PointRect{0, 0, 0, 0}));
}

}  // namespace
}  // namespace purrlo::platform
