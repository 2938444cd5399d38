/*
 * Runs pack syncs end to end against a loopback host: a test serves a JSON manifest and ZIP
 * archives, calls sync(), then checks the returned set, the files on disk, the requests the host
 * recorded and the progress events the fake toolkit collected. Frame bytes carry a pack name, so
 * "old" frames written beforehand and "new" frames from the host show which pack ended up
 * installed. A manifest offers either one bundle per action, installed action by action, or a
 * single archive, staged in a ".downloading" folder beside the version. Requests and events pile
 * up during a test, so a test that measures a later run first clears what it counts.
 */
#include "animation/pack_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "animation/pack_files.h"
#include "animation/pack_progress.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "cloud/http.h"
#include "login_tokens.h"
#include "pack_test_support.h"
#include "platform/fake/fake_toolkit.h"
#include "util/files.h"

namespace purrlo::animation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using purrlo::testing_support::ScopedEnvironment;
using namespace testing_support;

// Names pet-1 outright, so a sync of another pet would neither find this manifest nor have its
// manifest request filtered out by archive_requests().
constexpr std::string_view kManifestPath = "/api/pet-animations/pet-1/manifest";

// GoogleTest builds a new fixture for each test, so the host, the scratch folder and the signed-in
// user start fresh. Within one test they persist, and cases that loop must reset the store
// themselves.
class PackSyncTest : public SignedInPackTest {
 protected:
  // `store` belongs to the base class, which is constructed first, so it can be used in this
  // initializer. The tests' manifests must say "v2" for a pack to land here.
  fs::path version = store / "pet-1" / "v2";

  // Takes the entry point that answers with an installed pack when the service or its archive
  // fails. A test that needs the error itself while an old pack is on disk calls
  // sync_custom_animations_remote instead.
  util::Result<std::optional<CustomAnimationSet>> sync(std::string_view pet = "pet-1") {
    return sync_custom_animations(toolkit, auth, pet);
  }
  void serve_manifest(const json& manifest) { host.put(std::string(kManifestPath), manifest.dump()); }

  // Turns the collected event payloads back into structs, in the order they were sent, so tests
  // can compare whole events. Events with other names are passed over.
  std::vector<CustomAnimationProgress> progress_events() {
    std::vector<CustomAnimationProgress> out;
    for (const auto& event : toolkit.events) {
      if (event.name != kCustomAnimationProgressEvent)
        continue;
      const auto payload = json::parse(event.payload);
      out.push_back({payload["petIdentityId"], payload["stage"], payload["percent"],
                     payload["receivedBytes"], payload["totalBytes"], payload["message"]});
    }
    return out;
  }
  // Lists what was asked for besides the manifest, in order of arrival. Requests that got an error
  // are included, because the host records a request before it answers.
  std::vector<std::string> archive_requests() {
    std::vector<std::string> paths;
    for (const auto& request : host.requests())
      if (request.path != kManifestPath)
        paths.push_back(request.path);
    return paths;
  }

  // A bundle per standard action, served under /bundles/.
  json action_bundles(std::string_view pack) {
    // This json type keeps object keys sorted by name, so the manifest does not list the actions
    // in the order of kStandardActions. Tests that expect that order therefore also show that the
    // sync does not follow the manifest's.
    json bundles = json::object();
    for (const auto action : kStandardActions) {
      const std::string bytes = zip_bytes(action_frames(action, pack));
      const std::string path = fmt::format("/bundles/{}-{}.zip", pack, action);
      host.put(path, bytes);
      // Hash and size are taken from the very bytes being served, so a bundle is valid until a
      // test alters it on purpose.
      bundles[std::string(action)] = {{"url", path}, {"sha256", sha256_hex(bytes)},
                                      {"sizeBytes", bytes.size()}};
    }
    return bundles;
  }
  // One archive of every standard action's frames (and whatever else is given).
  json frame_bundle(std::string_view pack, std::vector<ZipEntry> extra = {},
                    std::size_t actions = 8) {
    // Passing 7 for `actions` leaves out the last standard action, which gives a well-formed
    // archive that is still an incomplete pack.
    std::vector<ZipEntry> entries;
    for (std::size_t index = 0; index < actions; ++index)
      for (auto& entry : action_frames(kStandardActions[index], pack))
        entries.push_back(std::move(entry));
    for (auto& entry : extra)
      entries.push_back(std::move(entry));
    const std::string bytes = zip_bytes(entries);
    // The path depends only on the pack name. A second call with the same name replaces the first
    // archive on the host, so bundles that must coexist need different names.
    const std::string path = fmt::format("/archives/{}.zip", pack);
    host.put(path, bytes);
    return {{"url", path}, {"sha256", sha256_hex(bytes)}, {"sizeBytes", bytes.size()}};
  }
  // Writes the frames straight to disk and leaves no .bundle-sha256. A test about single archives
  // adds that record itself, with the right hash or a stale one.
  void install_pack(const fs::path& folder, std::string_view pack) {
    for (const auto action : kStandardActions)
      for (const auto& entry : action_frames(action, pack))
        write_bytes(folder / entry.name, entry.data);
  }
  // Counts the files of each action but reads only the first, a middle and the last frame. The
  // count also catches stray files: one extra entry in an action's folder makes it 125.
  void expect_pack(const fs::path& folder, std::string_view pack) {
    for (const auto action : kStandardActions) {
      ASSERT_EQ(count_entries(folder / "frames" / action), std::optional<std::size_t>(124));
      for (int index : {1, 62, 124})
        ASSERT_EQ(read_bytes(folder / "frames" / action / frame_name(index)),
                  frame_bytes(action, index, pack))
            << action << " " << index;
    }
  }
};

TEST_F(PackSyncTest, a_wrapped_and_a_bare_manifest_give_the_same_pack) {
  const json manifest{{"animationVersion", "v2"}, {"jobId", "job-7"},
                      {"actionBundles", action_bundles("new")}};
  std::optional<CustomAnimationSet> answers[2];
  for (int form = 0; form < 2; ++form) {
    // Without this the second form could be answered from the pack the first form installed, and
    // the comparison would prove nothing.
    fs::remove_all(store);
    serve_manifest(form == 0 ? json{{"status", 200}, {"msg", "ok"}, {"data", manifest}} : manifest);
    auto answer = sync();
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_TRUE(answer->has_value());
    answers[form] = **answer;
    expect_pack(version, "new");
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0]->job_id, "job-7");
  EXPECT_EQ(answers[0]->animation_version, "v2");
  EXPECT_EQ(answers[0]->frame_actions[0].second,
            (version / "frames" / "idle").string() + "#frames=124&fps=24");
  // Covers the manifest and the archives alike: each request must carry the user's token.
  for (const auto& request : host.requests())
    EXPECT_EQ(request.authorization, "Bearer " + *auth.get());
}

TEST_F(PackSyncTest, installed_action_bundles_send_eight_counted_events_and_ready_without_download) {
  serve_manifest({{"animationVersion", "v2"}, {"actionBundles", action_bundles("new")}});
  ASSERT_TRUE(sync().ok());
  // The first sync only puts the pack in place. Both records are emptied so that the checks below
  // see the second sync alone.
  host.forget_requests();
  toolkit.events.clear();

  auto answer = sync();
  ASSERT_TRUE(answer.ok() && answer->has_value());
  EXPECT_TRUE(archive_requests().empty());
  const auto events = progress_events();
  ASSERT_EQ(events.size(), 9u);
  // Finished actions out of eight, rounded down: the third gives 3 * 100 / 8 = 37. The byte counts
  // in these events stay 0, since nothing is transferred.
  const int percents[] = {12, 25, 37, 50, 62, 75, 87, 100};
  for (std::size_t index = 0; index < 8; ++index)
    EXPECT_EQ(events[index],
              (CustomAnimationProgress{"pet-1", "downloading", static_cast<std::uint8_t>(percents[index]), 0, 0,
                                       std::string(kStandardActions[index]) +
                                           " 动作已下载，等待整套动作完成"}));
  EXPECT_EQ(events[8], (CustomAnimationProgress{"pet-1", "ready", 100, 0, 0,
                                                "全部动作已校验完成，正在整体应用"}));
  // The event's keys, in their order.
  EXPECT_EQ(toolkit.events.back().payload,
            R"({"petIdentityId":"pet-1","stage":"ready","percent":100,"receivedBytes":0,"totalBytes":0,"message":"全部动作已校验完成，正在整体应用"})");
}

TEST_F(PackSyncTest, bundles_that_are_not_objects_are_skipped_but_counted) {
  auto bundles = action_bundles("new");
  // The extra key makes nine entries in the manifest, while only eight of them can be installed.
  bundles["typing"] = "not a bundle";
  serve_manifest({{"animationVersion", "v2"}, {"actionBundles", bundles}});
  ASSERT_TRUE(sync().ok());
  std::vector<int> percents;
  for (const auto& event : progress_events())
    if (event.message.ends_with("等待整套动作完成"))
      percents.push_back(event.percent);
  // The divisor is 9, not 8: the first action gives 1 * 100 / 9 = 11 and the eighth 8 * 100 / 9 =
  // 88. The skipped entry never reports, so this series stops short of 100.
  EXPECT_EQ(percents, (std::vector<int>{11, 22, 33, 44, 55, 66, 77, 88}));
}

TEST_F(PackSyncTest, a_fresh_single_archive_installs_into_the_version_folder_with_every_event) {
  const auto bundle = frame_bundle("new");
  serve_manifest({{"animationVersion", "v2"}, {"jobId", "j"}, {"complete", true},
                  {"frameBundle", bundle}});
  auto answer = sync();
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE(answer->has_value());
  expect_pack(version, "new");
  // This record is what lets a later sync recognise the version as up to date without a download.
  EXPECT_EQ(read_bytes(version / ".bundle-sha256"), bundle["sha256"].get<std::string>());
  EXPECT_FALSE(fs::exists(store / "pet-1" / "v2.downloading"));
  EXPECT_FALSE(fs::exists(version / "frames.zip"));
  for (const auto& [action, description] : (*answer)->frame_actions)
    EXPECT_EQ(description, (version / "frames" / action).string() + "#frames=124&fps=24");
  EXPECT_EQ((*answer)->job_id, "j");

  const std::uint64_t size = bundle["sizeBytes"];
  const auto events = progress_events();
  // Walks the events phase by phase. After the loop `index` stands at the first event that is not
  // "downloading", and the later checks count from there.
  std::size_t index = 0;
  ASSERT_EQ(events[index].stage, "downloading");
  EXPECT_EQ(events[index].received_bytes, 0u);
  for (; events[index].stage == "downloading"; ++index) {
    EXPECT_EQ(events[index].message, "正在续传专属动作，当前继续使用vu猫");
    EXPECT_EQ(events[index].percent, events[index].received_bytes * 100 / size);
    EXPECT_EQ(events[index].total_bytes, size);
  }
  // However many chunks the download was reported in, the last of them must account for the whole
  // archive.
  EXPECT_EQ(events[index - 1].received_bytes, size);
  EXPECT_EQ(events[index], (CustomAnimationProgress{"pet-1", "extracting", 0, size, size,
                                                    "下载完成，正在校验并解压动作"}));
  const std::size_t frames = 8 * 124;
  // The downloading events, one "extracting" event at 0 percent, one per frame, and the final
  // "ready".
  ASSERT_EQ(events.size(), index + 1 + frames + 1);
  // With 992 frames the percentage moves about once in ten events: frame 1 gives 100 / 992 = 0,
  // frame 10 gives 1, frame 496 gives 50 and frame 992 gives 100.
  for (std::size_t frame = 0; frame < frames; ++frame)
    EXPECT_EQ(events[index + 1 + frame].percent, (frame + 1) * 100 / frames);
  EXPECT_EQ(events.back(), (CustomAnimationProgress{"pet-1", "ready", 100, size, size,
                                                    "专属动作已准备完成，正在替换vu猫"}));
}

TEST_F(PackSyncTest, a_single_archive_replaces_an_older_install_of_the_same_version_whole) {
  install_pack(version, "old");
  // A record that differs from the manifest's hash makes the installed version count as outdated,
  // although its frames are complete.
  write_bytes(version / ".bundle-sha256", "an older archive");
  serve_manifest({{"animationVersion", "v2"}, {"complete", true}, {"frameBundle", frame_bundle("new")}});
  ASSERT_TRUE(sync().ok());
  expect_pack(version, "new");
  // Only the version folder may remain, with no staging folder and no set-aside copy of the old
  // pack next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(store / "pet-1"), fs::directory_iterator()), 1);
}

TEST_F(PackSyncTest, a_version_is_up_to_date_only_with_its_hash_recorded_and_every_frame_whole) {
  const auto bundle = frame_bundle("new");
  const std::string hash = bundle["sha256"];
  struct Case {
    std::string name;
    std::optional<std::string> recorded;  // none: no .bundle-sha256
    bool empty_frame;
    bool downloaded;
  };
  // A power cut during an install can leave an empty hash file or a frame without its data.
  const std::vector<Case> cases{
      {"recorded and whole", hash, false, false},
      {"no record", std::nullopt, false, true},
      {"empty record", "", false, true},
      {"a frame without data", hash, true, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(store);
    // The frames say "old" even where the recorded hash is that of the new archive. If they
    // survive, nothing was downloaded; the first case thus also shows that the record is believed
    // without comparing frame contents.
    install_pack(version, "old");
    if (c.recorded)
      write_bytes(version / ".bundle-sha256", *c.recorded);
    // The file still exists, so the folder holds 124 entries as before. Only a look at the frame's
    // size can tell that it is damaged.
    if (c.empty_frame)
      write_bytes(version / "frames" / "eat" / frame_name(3), "");
    serve_manifest({{"animationVersion", "v2"}, {"complete", true}, {"frameBundle", bundle}});
    host.forget_requests();
    toolkit.events.clear();
    auto answer = sync();
    ASSERT_TRUE(answer.ok() && answer->has_value()) << c.name;
    EXPECT_EQ(archive_requests().size(), c.downloaded ? 1u : 0u) << c.name;
    expect_pack(version, c.downloaded ? "new" : "old");
    if (!c.downloaded) {
      const std::uint64_t size = bundle["sizeBytes"];
      // One event is all the user interface gets here. Both byte counts come from the manifest's
      // size, though nothing was received.
      EXPECT_EQ(progress_events(), (std::vector<CustomAnimationProgress>{
                                       {"pet-1", "ready", 100, size, size, "本机专属动作已是最新版本"}}));
    }
  }
}

TEST_F(PackSyncTest, manifests_too_deep_too_long_or_naming_a_staging_folder_are_malformed) {
  const auto bundle = frame_bundle("new");
  // Each case has one cause for refusal. The long body is valid JSON with 2 << 20 = 2,097,152
  // padding characters, so only its length can be at fault. The last case has a real bundle, but
  // its version name is the folder in which "v2" would be staged.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"deep", std::string(100'000, '[') + std::string(100'000, ']')},
      {"deep object", R"({"animationVersion":"v2","x":)" + std::string(100'000, '[') +
                          std::string(100'000, ']') + "}"},
      {"long", R"({"animationVersion":"v2","padding":")" + std::string(2 << 20, 'x') + "\"}"},
      {"staging version", json{{"animationVersion", "v2.downloading"}, {"complete", true},
                               {"frameBundle", bundle}}.dump()},
  };
  for (const auto& [name, body] : cases) {
    host.put(std::string(kManifestPath), body);
    host.forget_requests();
    auto answer = sync();
    ASSERT_FALSE(answer.ok()) << name;
    EXPECT_EQ(answer.error(), "专属动画清单格式错误") << name;
    // The refusal must come before any archive request and before a folder is made for the pet.
    EXPECT_TRUE(archive_requests().empty()) << name;
    EXPECT_FALSE(fs::exists(store / "pet-1")) << name;
  }
}

// The extra entry is 64 << 20 bytes of zeros and the only deflated one, so it shrinks to a small
// fraction of that. The frames are stored uncompressed, which keeps the whole archive far below
// its unpacked size.
TEST_F(PackSyncTest, an_archive_that_unpacks_to_far_more_than_its_size_leaves_the_old_pack_whole) {
  install_pack(version, "old");
  write_bytes(version / ".bundle-sha256", "an older archive");
  serve_manifest({{"animationVersion", "v2"}, {"complete", true},
                  {"frameBundle",
                   frame_bundle("bomb", {{"frames/idle/zeros.png", std::string(64 << 20, '\0'),
                                          false, true}})}});
  // With the old pack on disk, sync() would answer with that pack and hide the error text checked
  // here.
  auto answer = sync_custom_animations_remote(toolkit, auth, "pet-1");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "PNG 帧压缩包无效：解压后的内容远大于压缩包");
  expect_pack(version, "old");
  EXPECT_FALSE(fs::exists(store / "pet-1" / "v2.downloading"));
}

TEST_F(PackSyncTest, a_full_disk_while_unpacking_leaves_the_old_pack_whole_and_no_staging_folder) {
  // Must come before install_pack: mounting over the folder afterwards would hide the files
  // already written there.
  SmallDisk disk(store, 16 << 20);
  if (!disk.mounted())
    GTEST_SKIP() << "no right to mount a small file system";
  install_pack(version, "old");
  write_bytes(version / ".bundle-sha256", "an older archive");
  const auto bundle = frame_bundle("new");
  serve_manifest({{"animationVersion", "v2"}, {"complete", true}, {"frameBundle", bundle}});
  // Leaves room for the archive and 256 KiB more. Unpacking needs far more than that, because
  // tmpfs uses whole pages: with 4 KiB pages, 992 small frames take almost 4 MiB. The download
  // therefore succeeds and the disk fills up during extraction.
  disk.leave_free(bundle["sizeBytes"].get<std::uint64_t>() + (256 << 10));
  auto answer = sync_custom_animations_remote(toolkit, auth, "pet-1");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), util::system_error_text(ENOSPC));
  expect_pack(version, "old");
  EXPECT_FALSE(fs::exists(store / "pet-1" / "v2.downloading"));
}

TEST_F(PackSyncTest, a_second_sync_of_the_same_pet_waits_for_the_first_and_downloads_nothing) {
  const auto bundle = frame_bundle("new");
  serve_manifest({{"animationVersion", "v2"}, {"complete", true}, {"frameBundle", bundle}});
  // Stalls the first sync in the middle of its work, after the manifest and before the archive's
  // first byte, so the second one is sure to overlap it.
  host.hold(bundle["url"]);
  // Each thread fills its own slot, and the slots are read only after both joins, so they need no
  // lock.
  std::optional<util::Result<std::optional<CustomAnimationSet>>> answers[2];
  std::thread first([&] { answers[0].emplace(sync()); });
  ASSERT_TRUE(host.wait_held());
  std::thread second([&] { answers[1].emplace(sync()); });
  // The second sync either waits its turn or, let through, asks for the manifest itself.
  const auto manifest_requests = [&] {
    // requests() returns a copy, so it is kept in a variable: begin and end must come from the
    // same vector.
    const auto requests = host.requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& request) { return request.path == kManifestPath; });
  };
  // Shorter than the 30 seconds after which the host lets a held answer go by itself, so the first
  // sync is still held while this loop watches.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (syncs_waiting_for("pet-1") == 0 && manifest_requests() < 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  host.release();
  first.join();
  second.join();
  for (const auto& answer : answers)
    ASSERT_TRUE(answer && answer->ok() && answer->value().has_value());
  EXPECT_EQ(answers[0]->value(), answers[1]->value());
  EXPECT_EQ(archive_requests().size(), 1u);
  // The second sync still asks for the manifest when its turn comes, then finds the version
  // current. That is why there are two manifest requests but one archive request.
  EXPECT_EQ(manifest_requests(), 2);
  expect_pack(version, "new");
}

TEST_F(PackSyncTest, an_archive_with_seven_actions_fails_and_leaves_the_old_version_untouched) {
  install_pack(version, "old");
  write_bytes(version / ".bundle-sha256", "an older archive");
  serve_manifest({{"animationVersion", "v2"}, {"complete", true},
                  {"frameBundle", frame_bundle("new", {}, 7)}});
  auto answer = sync();
  // The old pack is still installed, so it is the answer.
  ASSERT_TRUE(answer.ok() && answer->has_value());
  expect_pack(version, "old");
  EXPECT_FALSE(fs::exists(store / "pet-1" / "v2.downloading"));

  // With no pack left to fall back on, the same archive now brings its error to the surface, along
  // with a "failed" event.
  fs::remove_all(version);
  toolkit.events.clear();
  answer = sync();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "alert 动作必须包含 124 张 PNG 帧");
  EXPECT_EQ(progress_events().back(),
            (CustomAnimationProgress{"pet-1", "failed", 0, 0, 0, "alert 动作必须包含 124 张 PNG 帧"}));
}

TEST_F(PackSyncTest, entries_outside_the_three_part_layout_are_skipped) {
  // None of the extra entries may fail the archive. Had the .jpg or the nested folder been written
  // under frames/idle, expect_pack would count more than 124 entries there.
  serve_manifest({{"animationVersion", "v2"}, {"complete", true},
                  {"frameBundle", frame_bundle("new", {{"frames/typing/0001.png", "t"},
                                                        {"readme.txt", "hello"},
                                                        {"frames/idle/x/0001.png", "deep"},
                                                        {"frames/idle/0001.jpg", "jpeg"},
                                                        {"frames/", ""}})}});
  auto answer = sync();
  ASSERT_TRUE(answer.ok() && answer->has_value()) << (answer.ok() ? "" : answer.error());
  expect_pack(version, "new");
  EXPECT_FALSE(fs::exists(version / "frames" / "typing"));
  EXPECT_FALSE(fs::exists(version / "readme.txt"));
}

TEST_F(PackSyncTest, single_archive_failures_answer_their_texts_and_clean_up) {
  auto wrong_hash = frame_bundle("new");
  wrong_hash["sha256"] = std::string(64, '0');
  // Unlike entries that merely do not fit the layout, a path that climbs out of the folder or a
  // symbolic link fails the whole archive. The last case names a path the host was never given, so
  // it gets a 404.
  const std::vector<std::pair<json, std::string>> cases{
      {wrong_hash, "PNG 帧压缩包校验失败"},
      {frame_bundle("escape", {{"frames/idle/../../../../escaped.png", "x"}}),
       "PNG 帧压缩包路径无效"},
      {frame_bundle("link", {{"frames/idle/link.png", "/etc/passwd", true}}),
       "PNG 帧压缩包路径无效"},
      {json{{"sha256", "x"}}, "PNG 帧地址缺失"},
      {json{{"url", "/a.zip"}}, "PNG 帧校验值缺失"},
      {json{{"url", "/missing.zip"}, {"sha256", "x"}, {"sizeBytes", 10}},
       "下载 PNG 帧压缩包失败：HTTP 404 Not Found"},
  };
  for (const auto& [bundle, message] : cases) {
    // A verified archive that cannot be installed stays downloaded; each case starts afresh.
    fs::remove_all(store);
    serve_manifest({{"animationVersion", "v2"}, {"complete", true}, {"frameBundle", bundle}});
    toolkit.events.clear();
    auto answer = sync();
    ASSERT_FALSE(answer.ok()) << message;
    EXPECT_EQ(answer.error(), message);
    EXPECT_EQ(progress_events().back(), (CustomAnimationProgress{"pet-1", "failed", 0, 0, 0, message}));
    EXPECT_FALSE(fs::exists(version));
    EXPECT_FALSE(fs::exists(scratch.path() / "escaped.png"));
  }
}

TEST_F(PackSyncTest, a_cut_archive_download_is_kept_and_resumed_by_the_next_sync) {
  const auto bundle = frame_bundle("new");
  const std::string path = bundle["url"];
  serve_manifest({{"animationVersion", "v2"}, {"complete", true}, {"frameBundle", bundle}});
  // The path matters: without one, the next answer of any kind would use up the cut, and that is
  // the manifest. The cut applies once, so the second sync can finish.
  host.cut_next_after(100'000, path);
  auto answer = sync();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "读取 PNG 帧压缩包失败，可稍后继续下载");
  const fs::path part = store / "pet-1" / "v2.downloading" / "frames.zip";
  const auto kept = fs::file_size(part);
  // The exact amount is left open, since a connection reset can discard bytes that were sent but
  // not yet read.
  EXPECT_GT(kept, 0u);
  EXPECT_FALSE(fs::exists(version));

  toolkit.events.clear();
  answer = sync();
  ASSERT_TRUE(answer.ok() && answer->has_value());
  expect_pack(version, "new");
  const auto requests = host.requests();
  // The resumed request must start at the first missing byte, which is the length of the file kept
  // on disk.
  EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(kept) + "-");
  // The first event of the resumed download already counts the kept bytes.
  const std::uint64_t size = bundle["sizeBytes"];
  EXPECT_EQ(progress_events().front(),
            (CustomAnimationProgress{"pet-1", "downloading",
                                     static_cast<std::uint8_t>(kept * 100 / size), kept, size,
                                     "正在续传专属动作，当前继续使用vu猫"}));
}

TEST_F(PackSyncTest, a_resume_answered_at_another_offset_keeps_the_partial_archive) {
  const auto bundle = frame_bundle("new");
  serve_manifest({{"animationVersion", "v2"}, {"complete", true}, {"frameBundle", bundle}});
  const fs::path part = store / "pet-1" / "v2.downloading" / "frames.zip";
  // Two bytes on disk make the sync ask for the archive from offset 2. The host then labels its
  // answer as starting at 3, and appending that would corrupt the file.
  write_bytes(part, "PK");
  host.set_range_answer(RangeAnswer::ShiftedContentRange);
  auto answer = sync();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "动画服务返回的断点位置不匹配，请稍后重试");
  EXPECT_EQ(read_bytes(part), "PK");
}

TEST_F(PackSyncTest, manifest_answers_map_to_null_the_installed_pack_or_their_texts) {
  struct Case {
    std::optional<std::string> body;  // none: no manifest (404)
    std::optional<std::string> error;  // none: the answer is null
  };
  // Absent and unfinished manifests give null, unusable ones an error. "complete" has to be a real
  // boolean: the string "true" counts as unfinished, otherwise the empty frameBundle would be
  // reported as lacking its address.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt},
      {R"({"animationVersion":"v2","complete":false})", std::nullopt},
      {R"({"animationVersion":"v2","complete":true})", std::nullopt},
      {R"({"animationVersion":"v2","complete":"true","frameBundle":{}})", std::nullopt},
      {"<html>", "专属动画清单格式错误"},
      {R"({"animationVersion":"../v2"})", "专属动画清单格式错误"},
      {R"({"animationVersion":2})", "专属动画版本缺失"},
      {R"({"status":200,"data":null})", "专属动画版本缺失"},
      {R"([1,2])", "专属动画版本缺失"},
  };
  // The order matters, because the pack installed for the second round stays on disk. It is v9, a
  // version no manifest here mentions, so getting it back proves that the answer came from disk.
  for (const bool installed : {false, true}) {
    if (installed)
      install_pack(store / "pet-1" / "v9", "old");
    for (const auto& c : cases) {
      if (c.body)
        host.put(std::string(kManifestPath), *c.body);
      else
        host.remove(std::string(kManifestPath));
      toolkit.events.clear();
      auto answer = sync();
      const std::string label = c.body.value_or("404") + (installed ? " (installed)" : "");
      if (installed) {
        ASSERT_TRUE(answer.ok()) << label;
        ASSERT_TRUE(answer->has_value()) << label;
        EXPECT_EQ((*answer)->animation_version, "v9");
        // Falling back is silent: even the bodies that are errors in the first round send no
        // "failed" event now.
        EXPECT_TRUE(progress_events().empty()) << label;
      } else if (c.error) {
        ASSERT_FALSE(answer.ok()) << label;
        EXPECT_EQ(answer.error(), *c.error);
        EXPECT_EQ(progress_events(),
                  (std::vector<CustomAnimationProgress>{{"pet-1", "failed", 0, 0, 0, *c.error}}));
      } else {
        ASSERT_TRUE(answer.ok()) << label << ": " << answer.error();
        EXPECT_FALSE(answer->has_value()) << label;
        EXPECT_TRUE(progress_events().empty()) << label;
      }
    }
  }
}

TEST_F(PackSyncTest, an_unreachable_service_answers_the_installed_pack_or_fails_with_its_text) {
  // Takes the place of the address the fixture set, so the requests go to a loopback port where no
  // server is expected instead of to the host.
  ScopedEnvironment unreachable{cloud::kAiServerUrlVariable, "http://127.0.0.1:1"};
  auto answer = sync();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "无法连接动画服务");
  EXPECT_EQ(progress_events(),
            (std::vector<CustomAnimationProgress>{{"pet-1", "failed", 0, 0, 0, "无法连接动画服务"}}));

  install_pack(version, "old");
  toolkit.events.clear();
  answer = sync();
  ASSERT_TRUE(answer.ok() && answer->has_value());
  EXPECT_EQ((*answer)->animation_version, "v2");
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(PackSyncTest, a_server_error_answers_the_clients_status_text) {
  // The override applies to whatever path is asked for, so the very first request, for the
  // manifest, already fails.
  host.set_status(500);
  auto answer = sync();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), cloud::http::status_error_text(500, host.origin() + std::string(kManifestPath)));
}

TEST_F(PackSyncTest, signed_out_or_invalid_identifiers_make_no_request) {
  // An identifier that cannot be used is no error: the answer is null, with no request and no
  // event. Being signed out, tested below with a valid pet, is an error.
  for (const std::string_view pet : {"", "..", "a/b", "pet 1"}) {
    auto answer = sync(pet);
    ASSERT_TRUE(answer.ok()) << pet;
    EXPECT_FALSE(answer->has_value());
  }
  EXPECT_TRUE(host.requests().empty());
  EXPECT_TRUE(progress_events().empty());

  ASSERT_TRUE(auth.sign_out().ok());
  auto answer = sync();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "请先扫码登录");
  EXPECT_TRUE(host.requests().empty());
}

TEST_F(PackSyncTest, a_failing_action_bundle_stops_the_sync_with_its_text) {
  auto bundles = action_bundles("new");
  // The digest has the right length but does not match, so the bundle is downloaded in full before
  // it is refused.
  bundles["walk"]["sha256"] = std::string(64, 'a');
  serve_manifest({{"animationVersion", "v2"}, {"actionBundles", bundles}});
  auto answer = sync();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "walk 动作包校验失败");
  // idle was installed before walk failed; nothing after walk was fetched.
  EXPECT_EQ(archive_requests(), (std::vector<std::string>{"/bundles/new-idle.zip", "/bundles/new-walk.zip"}));
  // Bundles are not staged as a set: an action already installed stays in the version folder when
  // a later one fails.
  EXPECT_EQ(count_entries(version / "frames" / "idle"), std::optional<std::size_t>(124));
}

}  // namespace
}  // namespace purrlo::animation
