#include "animation/pack_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "animation_test_support.h"
#include "app/command_rows.h"
#include "bridge/answer_json.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "pet_window/motion_queue.h"
#include "platform/fake/fake_toolkit.h"
#include "util/base64.h"

namespace purrlo::animation {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

std::string frame_name(int index, std::string_view extension = "png") {
  char name[16];
  std::snprintf(name, sizeof name, "%04d.", index);
  return name + std::string(extension);
}

// Writes a version folder with `frames` files per standard action (tiny files: only names count).
void make_version(const fs::path& version_folder, int frames = kFramesPerAction,
                  std::string_view extension = "png") {
  for (const auto action : kStandardActions) {
    const fs::path folder = version_folder / "frames" / action;
    fs::create_directories(folder);
    for (int index = 1; index <= frames; ++index)
      write_bytes(folder / frame_name(index, extension), "p");
  }
}

class PackStoreTest : public testing::Test {
 protected:
  ScratchFolder scratch;
  fs::path root = scratch.path() / "pet-animations";
  fs::path pet = root / "pet-1";
};

TEST_F(PackStoreTest, identifier_rule) {
  for (const char* good : {"pet-1", "A.b_C", "v1.2.3", "...", "a..b", "_"})
    EXPECT_TRUE(is_valid_identifier(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "a b", "a\\b", "\xc3\xa9", "a~", "a%2e", "a\n"})
    EXPECT_FALSE(is_valid_identifier(bad)) << bad;
}

TEST_F(PackStoreTest, png_extension_is_exact_and_lower_case) {
  for (const char* yes : {"0001.png", "a.b.png", "..png", "a..png"})
    EXPECT_TRUE(has_png_extension(yes)) << yes;
  for (const char* no :
       {"0001.PNG", "0001.Png", ".png", "png", "0001.png.bak", "0001.jpg", "0001."})
    EXPECT_FALSE(has_png_extension(no)) << no;
}

TEST_F(PackStoreTest, staging_folder_names_replace_or_add_the_extension) {
  EXPECT_EQ(staging_folder_name("B"), "B.downloading");
  EXPECT_EQ(staging_folder_name("2024.06"), "2024.downloading");
  EXPECT_EQ(staging_folder_name("v1.2.3"), "v1.2.downloading");
  EXPECT_EQ(staging_folder_name(".hidden"), ".hidden.downloading");
  EXPECT_TRUE(is_staging_folder_name("B.downloading"));
  EXPECT_FALSE(is_staging_folder_name("B.downloading.old"));
  EXPECT_FALSE(is_staging_folder_name("Bdownloading"));
}

TEST_F(PackStoreTest, only_files_of_installed_versions_outside_their_bookkeeping_are_pack_files) {
  using Names = std::vector<std::string_view>;
  for (const Names& yes :
       {Names{"pet", "v1", "frames", "idle", "0001.png"}, Names{"pet", "v1", "clip.mov"},
        Names{"pet", "v1", "clips", "a.mov"}, Names{"pet", "v1.2", "frames", "typing", "0001.png"},
        Names{".pet", ".v1", "clip.mov"}})
    EXPECT_TRUE(is_installed_pack_file(yes)) << yes[1] << "/" << yes[2];
  for (const Names& no :
       {Names{"pet", "v1", "downloads", "idle.zip.part"},
        Names{"pet", "v1", "installing", "idle", "0001.png"},
        Names{"pet", "v1", "installing", "idle.old", "0001.png"},
        Names{"pet", "v1", "action-hashes", "idle.sha256"}, Names{"pet", "v1", ".bundle-sha256"},
        Names{"pet", "v1", "frames", ".idle", "0001.png"},
        Names{"pet", "v2.downloading", "frames.zip"},
        Names{"pet", "v2.downloading", "frames", "idle", "0001.png"}, Names{"pet", "v1"}, Names{}})
    EXPECT_FALSE(is_installed_pack_file(no)) << (no.size() > 2 ? no[2] : "short");
}

TEST_F(PackStoreTest, complete_version_reads_back_as_a_set) {
  make_version(pet / "B");
  const auto set = custom_animation_set_at(pet / "B", "B");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->animation_version, "B");
  EXPECT_EQ(set->job_id, "");
  ASSERT_EQ(set->actions.size(), 8u);
  ASSERT_EQ(set->frame_actions.size(), 8u);
  for (std::size_t index = 0; index < kStandardActions.size(); ++index) {
    const std::string action(kStandardActions[index]);
    EXPECT_EQ(set->actions[index], std::pair(action, std::string()));
    EXPECT_EQ(set->frame_actions[index].first, action);
    EXPECT_EQ(set->frame_actions[index].second,
              (pet / "B" / "frames" / action).string() + "#frames=124&fps=24");
  }
}

TEST_F(PackStoreTest, set_json_has_the_documented_keys_in_order) {
  make_version(pet / "B");
  const auto set = custom_animation_set_at(pet / "B", "B");
  ASSERT_TRUE(set.has_value());
  const std::string text = bridge::answer_json(*set);
  EXPECT_TRUE(
      text.starts_with(R"({"animationVersion":"B","jobId":"","actions":{"idle":"","walk":"",)"))
      << text;
  const auto json = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : json.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"animationVersion", "jobId", "actions", "frameActions"}));
  EXPECT_EQ(json["frameActions"].size(), 8u);
  EXPECT_EQ(json["frameActions"]["alert"],
            (pet / "B" / "frames" / "alert").string() + "#frames=124&fps=24");
  for (const auto action : kStandardActions)
    EXPECT_EQ(json["actions"][std::string(action)], "");
}

struct CompletenessCase {
  const char* name;
  std::function<void(const fs::path& version)> damage;
  bool complete;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CompletenessCase& item, std::ostream* out) {
  *out << item.name;
}

class Completeness : public PackStoreTest, public testing::WithParamInterface<CompletenessCase> {};

TEST_P(Completeness, needs_exactly_124_lower_case_png_files_per_action) {
  make_version(pet / "v");
  GetParam().damage(pet / "v");
  EXPECT_EQ(custom_animation_set_at(pet / "v", "v").has_value(), GetParam().complete);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Completeness,
    testing::Values(CompletenessCase{"untouched", [](const fs::path&) {}, true},
                    CompletenessCase{"other_files_are_ignored",
                                     [](const fs::path& v) {
                                       write_bytes(v / "frames" / "walk" / "notes.txt", "x");
                                       write_bytes(v / "frames" / "walk" / "0001.PNG", "x");
                                     },
                                     true},
                    CompletenessCase{"a_partial_typing_action_does_not_matter",
                                     [](const fs::path& v) {
                                       write_bytes(v / "frames" / "typing" / frame_name(1), "p");
                                     },
                                     true},
                    CompletenessCase{"123_png_and_one_jpeg",
                                     [](const fs::path& v) {
                                       const auto folder = v / "frames" / "eat";
                                       fs::remove(folder / frame_name(124));
                                       write_bytes(folder / frame_name(124, "jpg"), "j");
                                     },
                                     false},
                    CompletenessCase{"125_png",
                                     [](const fs::path& v) {
                                       write_bytes(v / "frames" / "sleep" / frame_name(125), "p");
                                     },
                                     false},
                    CompletenessCase{
                        "action_missing",
                        [](const fs::path& v) { fs::remove_all(v / "frames" / "alert"); }, false},
                    CompletenessCase{"name_not_utf8_does_not_count",
                                     [](const fs::path& v) {
                                       const auto folder = v / "frames" / "idle";
                                       fs::remove(folder / frame_name(1));
                                       write_bytes(folder / "\xff\xfe.png", "p");
                                     },
                                     false},
                    CompletenessCase{"dot_png_has_no_extension",
                                     [](const fs::path& v) {
                                       const auto folder = v / "frames" / "idle";
                                       fs::remove(folder / frame_name(1));
                                       write_bytes(folder / ".png", "p");
                                     },
                                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackStoreTest, upper_case_png_frames_are_incomplete) {
  make_version(pet / "v", kFramesPerAction, "PNG");
  EXPECT_FALSE(custom_animation_set_at(pet / "v", "v").has_value());
}

TEST_F(PackStoreTest, greatest_version_wins_and_staging_folders_are_skipped) {
  make_version(pet / "A");
  make_version(pet / "B");
  make_version(pet / "B.downloading");
  const auto set = cached_custom_animations_in(root, "pet-1");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->animation_version, "B");
}

TEST_F(PackStoreTest,
       an_incomplete_greatest_version_gives_nothing_even_with_an_older_complete_one) {
  make_version(pet / "A");
  make_version(pet / "B", kFramesPerAction - 1);
  make_version(pet / "B.downloading");
  EXPECT_FALSE(cached_custom_animations_in(root, "pet-1").has_value());
}

TEST_F(PackStoreTest, versions_compare_as_bytes_so_9_beats_10) {
  make_version(pet / "10");
  make_version(pet / "9");
  const auto set = cached_custom_animations_in(root, "pet-1");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->animation_version, "9");
}

TEST_F(PackStoreTest, symbolic_links_and_files_are_not_versions) {
  make_version(pet / "A");
  make_version(scratch.path() / "elsewhere");
  fs::create_directory_symlink(scratch.path() / "elsewhere", pet / "Z-link");
  write_bytes(pet / "Z-file", "not a folder");
  const auto set = cached_custom_animations_in(root, "pet-1");
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->animation_version, "A");
}

TEST_F(PackStoreTest, no_set_without_a_usable_pet_folder) {
  EXPECT_FALSE(cached_custom_animations_in(root, "pet-1").has_value());  // missing
  make_version(pet / "B.downloading");
  EXPECT_FALSE(cached_custom_animations_in(root, "pet-1").has_value());  // only staging
  make_version(root / ".." / "escape" / "v");
  EXPECT_FALSE(cached_custom_animations_in(root, "..").has_value());
  EXPECT_FALSE(cached_custom_animations_in(root, "").has_value());
}

struct FramesFailure {
  const char* name;
  std::string pet;
  std::string version;
  std::string action;
  std::string message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FramesFailure& item, std::ostream* out) {
  *out << item.name;
}

class FramesFailures : public PackStoreTest, public testing::WithParamInterface<FramesFailure> {};

TEST_P(FramesFailures, are_answered_with_the_documented_text) {
  make_version(pet / "v", 2);
  write_bytes(pet / "v" / "frames" / "jpegs" / "0001.jpg", "j");
  fs::create_directories(pet / "v" / "frames" / "broken" / "0002.png");  // a folder, not a frame
  write_bytes(pet / "v" / "frames" / "broken" / "0001.png", "p");
  const auto& param = GetParam();
  auto frames = load_custom_pet_animation_frames_in(root, param.pet, param.version, param.action);
  ASSERT_FALSE(frames.ok());
  EXPECT_EQ(frames.error(), param.message);
  auto json =
      load_custom_pet_animation_frames_json_in(root, param.pet, param.version, param.action);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error(), param.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FramesFailures,
    testing::Values(FramesFailure{"action_with_slash", "pet-1", "v", "idle/x", "专属动作标识无效"},
                    FramesFailure{"action_two_dots", "pet-1", "v", "..", "专属动作标识无效"},
                    FramesFailure{"version_two_dots", "pet-1", "..", "idle", "专属动作标识无效"},
                    FramesFailure{"pet_empty", "", "v", "idle", "专属动作标识无效"},
                    FramesFailure{"pet_with_space", "pet 1", "v", "idle", "专属动作标识无效"},
                    FramesFailure{"missing_folder", "pet-1", "v", "dance",
                                  "读取专属动作帧失败：No such file or directory"},
                    FramesFailure{"no_png", "pet-1", "v", "jpegs", "专属动作帧为空"},
                    FramesFailure{"unreadable_frame", "pet-1", "v", "broken", "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackStoreTest, frames_come_in_name_order_as_png_data_addresses) {
  const fs::path folder = pet / "v" / "frames" / "idle";
  const std::string first("\x89PNG first\x00\xff", 12);
  write_bytes(folder / "0010.png", "ten");
  write_bytes(folder / "0002.png", "two!");
  write_bytes(folder / "0001.png", first);
  write_bytes(folder / "0003.jpg", "skip");
  write_bytes(folder / "0004.PNG", "skip");
  auto frames = load_custom_pet_animation_frames_in(root, "pet-1", "v", "idle");
  ASSERT_TRUE(frames.ok()) << frames.error();
  EXPECT_EQ(*frames, (std::vector<std::string>{
                         "data:image/png;base64," + util::base64_encode(first),
                         "data:image/png;base64,dHdvIQ==",
                         "data:image/png;base64,dGVu",
                     }));
}

TEST_F(PackStoreTest, frames_json_is_the_same_list_as_json_text) {
  const fs::path folder = pet / "v" / "frames" / "walk";
  write_bytes(folder / "0002.png", patterned_bytes(40 * 1024 + 1));
  write_bytes(folder / "0001.png", patterned_bytes(3));
  write_bytes(folder / "0003.png", "");
  auto list = load_custom_pet_animation_frames_in(root, "pet-1", "v", "walk");
  auto json = load_custom_pet_animation_frames_json_in(root, "pet-1", "v", "walk");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_TRUE(json.ok()) << json.error();
  EXPECT_EQ(nlohmann::json::parse(*json), nlohmann::json(*list));
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ(list->at(1),
            "data:image/png;base64," + util::base64_encode(patterned_bytes(40 * 1024 + 1)));
}

TEST_F(PackStoreTest, an_empty_frame_file_is_an_empty_address) {
  write_bytes(pet / "v" / "frames" / "idle" / "0001.png", "");
  auto frames = load_custom_pet_animation_frames_in(root, "pet-1", "v", "idle");
  ASSERT_TRUE(frames.ok());
  EXPECT_EQ(*frames, std::vector<std::string>{"data:image/png;base64,"});
}

class AnimationCommandsTest : public PackStoreTest {
 protected:
  platform::FakeToolkit toolkit;
  pet_window::MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  bridge::Dispatcher dispatcher{
      workers, app::command_rows(toolkit, app::ManagedStates::create_empty(), motions)};

  void SetUp() override {
    toolkit.directories =
        platform::UserDirectories{scratch.path(), scratch.path() / "config",
                                  scratch.path() / "cache", scratch.path() / "log"};
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
  }

  std::shared_ptr<platform::FakeToolkit::Answer> call(std::string command, std::string args) {
    auto answer = toolkit.invoke("main", std::move(command), std::move(args));
    eventually([&] { return answer->answered; });
    return answer;
  }
};

TEST_F(AnimationCommandsTest, cached_set_command_answers_the_set_or_null) {
  auto none = call("load_cached_custom_pet_animations", R"({"petIdentityId":"pet-1"})");
  ASSERT_TRUE(none->answered);
  EXPECT_TRUE(none->ok);
  EXPECT_EQ(none->value, "null");

  make_version(pet / "2024");
  auto found = call("load_cached_custom_pet_animations", R"({"petIdentityId":"  pet-1\n"})");
  ASSERT_TRUE(found->ok) << found->value;
  const auto json = nlohmann::json::parse(found->value);
  EXPECT_EQ(json["animationVersion"], "2024");
  EXPECT_EQ(json["frameActions"]["idle"],
            (pet / "2024" / "frames" / "idle").string() + "#frames=124&fps=24");

  for (const char* id : {R"("")", R"("   ")", R"("../pet-1")"}) {
    auto refused =
        call("load_cached_custom_pet_animations", std::string(R"({"petIdentityId":)") + id + "}");
    EXPECT_TRUE(refused->ok) << id;
    EXPECT_EQ(refused->value, "null") << id;
  }
}

TEST_F(AnimationCommandsTest, cached_set_command_never_fails_without_a_data_directory) {
  toolkit.directories.reset();
  auto answer = call("load_cached_custom_pet_animations", R"({"petIdentityId":"pet-1"})");
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, "null");
}

TEST_F(AnimationCommandsTest, frames_command_answers_a_json_list) {
  write_bytes(pet / "v" / "frames" / "idle" / "b.png", "b");
  write_bytes(pet / "v" / "frames" / "idle" / "a.png", "a");
  auto answer = call("load_custom_pet_animation_frames",
                     R"({"petIdentityId":"pet-1","animationVersion":"v","action":"idle"})");
  ASSERT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(nlohmann::json::parse(answer->value),
            nlohmann::json({"data:image/png;base64,YQ==", "data:image/png;base64,Yg=="}));
}

TEST_F(AnimationCommandsTest, frames_command_passes_errors_through) {
  auto invalid = call("load_custom_pet_animation_frames",
                      R"({"petIdentityId":"pet-1","animationVersion":"v","action":"a/b"})");
  EXPECT_FALSE(invalid->ok);
  EXPECT_EQ(invalid->value, "专属动作标识无效");

  auto missing_key =
      call("load_custom_pet_animation_frames", R"({"petIdentityId":"pet-1","action":"idle"})");
  EXPECT_FALSE(missing_key->ok);
  EXPECT_NE(missing_key->value.find("animationVersion"), std::string::npos);

  toolkit.directories.reset();
  auto no_directory = call("load_custom_pet_animation_frames",
                           R"({"petIdentityId":"pet-1","animationVersion":"v","action":"idle"})");
  EXPECT_FALSE(no_directory->ok);
  EXPECT_EQ(no_directory->value, "no home directory");
}

}  // namespace
}  // namespace purrlo::animation
