#include "util/open_beneath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "animation_test_support.h"

namespace purrlo::util {
namespace {

using animation::testing_support::ScratchFolder;
using animation::testing_support::write_bytes;

// The store and, beside it, what no name below the store may reach.
struct Layout {
  ScratchFolder scratch;
  std::filesystem::path root = scratch.path() / "store";
  Layout() {
    write_bytes(root / "pet" / "v1" / "frames" / "idle" / "0001.png", "frame");
    write_bytes(scratch.path() / "outside" / "secret.png", "secret");
    std::filesystem::create_symlink(scratch.path() / "outside" / "secret.png",
                                    root / "pet" / "v1" / "frames" / "idle" / "0002.png");
    std::filesystem::create_symlink("0001.png",
                                    root / "pet" / "v1" / "frames" / "idle" / "0003.png");
    std::filesystem::create_symlink(scratch.path() / "outside", root / "pet" / "v2");
    std::filesystem::create_symlink("v1", root / "pet" / "v3");
    write_bytes(scratch.path() / "outside" / "frames" / "idle" / "0001.png", "secret");
  }
};

std::string read_all(int descriptor) {
  std::string bytes;
  char buffer[256];
  ssize_t count;
  while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(count));
  return bytes;
}

struct OpenCase {
  const char* name;
  std::vector<std::string_view> names;
  const char* content;  // nullptr: must not open
};

void PrintTo(const OpenCase& item, std::ostream* out) {
  *out << item.name;
}

using Opener = Result<FileDescriptor> (*)(const std::filesystem::path&,
                                          std::span<const std::string_view>);

class OpenBeneath : public testing::TestWithParam<std::tuple<Opener, OpenCase>> {};

TEST_P(OpenBeneath, opens_only_real_files_below_the_root) {
  const auto& [open, param] = GetParam();
  Layout layout;
  auto opened = open(layout.root, param.names);
  if (param.content == nullptr) {
    EXPECT_FALSE(opened.ok()) << "opened " << read_all(opened->get());
    return;
  }
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(read_all(opened->get()), param.content);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenBeneath,
    testing::Combine(
        testing::Values(&open_beneath, &open_beneath_stepwise),
        testing::Values(
            OpenCase{"a_real_file", {"pet", "v1", "frames", "idle", "0001.png"}, "frame"},
            OpenCase{"file_link_leading_out", {"pet", "v1", "frames", "idle", "0002.png"}, nullptr},
            OpenCase{"file_link_staying_in", {"pet", "v1", "frames", "idle", "0003.png"}, nullptr},
            OpenCase{
                "folder_link_leading_out", {"pet", "v2", "frames", "idle", "0001.png"}, nullptr},
            OpenCase{
                "folder_link_staying_in", {"pet", "v3", "frames", "idle", "0001.png"}, nullptr},
            OpenCase{"parent_step", {"..", "outside", "secret.png"}, nullptr},
            OpenCase{"slash_inside_a_name", {"pet/v1", "frames", "idle", "0001.png"}, nullptr},
            OpenCase{"absolute_name", {"/etc", "passwd"}, nullptr},
            OpenCase{"empty_name", {"pet", "", "v1"}, nullptr}, OpenCase{"no_names", {}, nullptr},
            OpenCase{"missing", {"pet", "v1", "nothing.png"}, nullptr})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == &open_beneath ? "openat2_" : "stepwise_") +
             std::get<1>(info.param).name;
    });

TEST(OpenBeneathRoot, a_root_reached_through_a_link_is_trusted) {
  Layout layout;
  const auto linked_root = layout.scratch.path() / "store-link";
  std::filesystem::create_symlink(layout.root, linked_root);
  const std::vector<std::string_view> names{"pet", "v1", "frames", "idle", "0001.png"};
  for (const auto open : {&open_beneath, &open_beneath_stepwise}) {
    auto opened = open(linked_root, names);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(read_all(opened->get()), "frame");
  }
}

}  // namespace
}  // namespace purrlo::util
