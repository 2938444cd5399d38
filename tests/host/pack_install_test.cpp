#include "animation/action_install.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "animation/frame_archive.h"
#include "animation/pack_files.h"
#include "animation/pack_progress.h"
#include "animation/resumable_download.h"
#include "cloud/endpoints.h"
#include "cloud/http.h"
#include "pack_test_support.h"
#include "util/files.h"

namespace purrlo::animation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using purrlo::testing_support::ScopedEnvironment;
using namespace testing_support;

TEST(DownloadPercent, is_received_times_hundred_over_total_capped_and_saturating) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t received, total;
    int percent;
  } cases[] = {
      {0, 0, 0},       {5, 0, 0},       {0, 100, 0},   {1, 3, 33},    {2, 3, 66},
      {50, 100, 50},   {100, 100, 100}, {150, 100, 100}, {kMax, kMax, 1}, {kMax / 50, kMax, 1},
      {kMax / 100, kMax / 100, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_percent(c.received, c.total), c.percent)
        << c.received << " of " << c.total;
}

TEST(ContentRange, must_start_exactly_at_the_resume_offset) {
  const struct {
    std::optional<std::string> header;
    std::uint64_t offset;
    bool accepted;
  } cases[] = {
      {"bytes 100-199/200", 100, true},  {"bytes 100-", 100, true},
      {"bytes 10-199/200", 100, false},  {"bytes 1000-1999/2000", 100, false},
      {"bytes 101-199/200", 100, false}, {"Bytes 100-199/200", 100, false},
      {"bytes  100-199/200", 100, false}, {std::nullopt, 100, false},
      {"bytes 100-\x7f", 100, false},    {"bytes 100-199/200\t", 100, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(content_range_starts_at(c.header, c.offset), c.accepted)
        << c.header.value_or("<none>");
}

TEST(EnclosedParts, keeps_names_inside_and_refuses_escapes) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(enclosed_parts("frames/walk/0001.png"), Parts({"frames", "walk", "0001.png"}));
  EXPECT_EQ(enclosed_parts("./frames//walk/0001.png"), Parts({"frames", "walk", "0001.png"}));
  for (const std::string_view name : std::initializer_list<std::string_view>{
           "/etc/passwd", "../x.png", "frames/../../x.png", "frames/walk/..", "frames\\..\\x.png",
        "", "./", std::string_view("frames/\0x.png", 13)})
    EXPECT_EQ(enclosed_parts(name), std::nullopt) << name;
}

TEST(BundleLayout, is_frames_then_the_action_then_a_png_file) {
  using Parts = std::vector<std::string_view>;
  EXPECT_TRUE(follows_bundle_layout(Parts{"frames", "walk", "1.png"}, "walk"));
  for (const auto& parts : {Parts{"frames", "walk", "1.jpg"}, Parts{"walk", "1.png"},
                            Parts{"frames", "idle", "1.png"}, Parts{"Frames", "walk", "1.png"},
                            Parts{"frames", "walk", "x", "1.png"}, Parts{"frames", "walk", "1.PNG"}})
    EXPECT_FALSE(follows_bundle_layout(parts, "walk")) << parts.size();
}

class ActionInstallTest : public ::testing::Test {
 protected:
  ArchiveHost host;
  ScopedEnvironment base{cloud::kAiServerUrlVariable, host.origin()};
  ScratchFolder scratch;
  fs::path version = scratch.path() / "pet-1" / "v1";
  std::vector<CustomAnimationProgress> events;
  cloud::http::Client client =
      cloud::http::Client::create(cloud::http::animation_download_client_settings()).value();
  std::string archive = zip_bytes(action_frames("walk", "new"));

  util::Status install(const json& bundle, std::string action = "walk") {
    const ActionInstall install{client, " token-1 \n", "pet-1", version,
                                [this](const CustomAnimationProgress& progress) {
                                  events.push_back(progress);
                                }};
    return download_and_install_action(install, action, bundle);
  }
  json bundle_for(const std::string& bytes, std::string path = "/bundles/walk.zip") {
    host.put(path, bytes);
    return {{"url", path}, {"sha256", sha256_hex(bytes)}, {"sizeBytes", bytes.size()}};
  }
  fs::path part_file() const { return version / "downloads" / "walk.zip.part"; }
  fs::path frames() const { return version / "frames" / "walk"; }

  void install_old_frames() {
    for (const auto& entry : action_frames("walk", "old"))
      write_bytes(version / entry.name, entry.data);
  }
  // Every frame of the action, all from one pack.
  void expect_frames_of(std::string_view pack) {
    ASSERT_EQ(count_entries(frames()), std::optional<std::size_t>(124));
    for (int index = 1; index <= 124; ++index)
      ASSERT_EQ(read_bytes(frames() / frame_name(index)), frame_bytes("walk", index, pack))
          << index;
  }
};

TEST_F(ActionInstallTest, installs_a_bundle_streams_progress_per_chunk_and_records_its_hash) {
  const auto bundle = bundle_for(archive);
  ASSERT_TRUE(install(bundle).ok());

  expect_frames_of("new");
  EXPECT_EQ(read_bytes(version / "action-hashes" / "walk.sha256"), sha256_hex(archive));
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_FALSE(fs::exists(version / "installing" / "walk"));
  EXPECT_FALSE(fs::exists(version / "installing" / "walk.old"));

  const auto requests = host.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].authorization, "Bearer token-1");
  EXPECT_EQ(requests[0].range, std::nullopt);

  ASSERT_GE(events.size(), 2 + archive.size() / kDownloadChunkBytes);
  EXPECT_EQ(events.front(), (CustomAnimationProgress{"pet-1", "downloading", 0, 0,
                                                      archive.size(), "正在下载 walk 动作"}));
  std::uint64_t previous = 0;
  for (std::size_t index = 1; index < events.size(); ++index) {
    const auto& event = events[index];
    EXPECT_GT(event.received_bytes, previous);
    EXPECT_LE(event.received_bytes - previous, kDownloadChunkBytes);
    EXPECT_EQ(event.percent, event.received_bytes * 100 / archive.size());
    EXPECT_EQ(event.total_bytes, archive.size());
    previous = event.received_bytes;
  }
  EXPECT_EQ(events.back().percent, 100);
  EXPECT_EQ(events.back().received_bytes, archive.size());
}

TEST_F(ActionInstallTest, installing_the_same_bundle_twice_downloads_nothing_the_second_time) {
  const auto bundle = bundle_for(archive);
  ASSERT_TRUE(install(bundle).ok());
  host.forget_requests();
  events.clear();
  ASSERT_TRUE(install(bundle).ok());
  EXPECT_TRUE(host.requests().empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(ActionInstallTest, a_part_file_as_long_as_announced_is_only_hashed_and_installed) {
  const auto bundle = bundle_for(archive);
  write_bytes(part_file(), archive);
  ASSERT_TRUE(install(bundle).ok());
  EXPECT_TRUE(host.requests().empty());
  expect_frames_of("new");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].percent, 0);
  EXPECT_EQ(events[0].received_bytes, archive.size());
  EXPECT_EQ(events[0].total_bytes, archive.size());
}

TEST_F(ActionInstallTest, a_part_file_longer_than_announced_starts_over_without_a_range) {
  const auto bundle = bundle_for(archive);
  write_bytes(part_file(), archive + "trailing bytes");
  ASSERT_TRUE(install(bundle).ok());
  const auto requests = host.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, std::nullopt);
  expect_frames_of("new");
}

TEST_F(ActionInstallTest, a_partial_download_resumes_from_where_the_part_file_ends) {
  const auto bundle = bundle_for(archive);
  const std::size_t half = archive.size() / 2;
  write_bytes(part_file(), archive.substr(0, half));
  ASSERT_TRUE(install(bundle).ok());
  const auto requests = host.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(half) + "-");
  expect_frames_of("new");
  // The resumed part was hashed, not fetched again; the first event starts at 0 percent anyway.
  EXPECT_EQ(events.front().percent, 0);
  EXPECT_EQ(events.front().received_bytes, half);
  EXPECT_EQ(events.front().total_bytes, archive.size());
  EXPECT_GT(events[1].received_bytes, half);
  EXPECT_LE(events[1].received_bytes - half, kDownloadChunkBytes);
}

TEST_F(ActionInstallTest, a_resume_answered_with_200_rewrites_the_whole_part_file) {
  const auto bundle = bundle_for(archive);
  write_bytes(part_file(), std::string(archive.size() / 2, 'Z'));  // wrong bytes kept from before
  host.set_range_answer(RangeAnswer::WholeWith200);
  ASSERT_TRUE(install(bundle).ok());
  ASSERT_EQ(host.requests().size(), 1u);
  EXPECT_TRUE(host.requests()[0].range.has_value());
  expect_frames_of("new");
  // Counted from the start again.
  EXPECT_LE(events[1].received_bytes, kDownloadChunkBytes);
}

TEST_F(ActionInstallTest, a_resume_answered_at_another_offset_fails_and_keeps_the_part_file) {
  const auto bundle = bundle_for(archive);
  const std::string kept = archive.substr(0, 1000);
  write_bytes(part_file(), kept);
  host.set_range_answer(RangeAnswer::ShiftedContentRange);
  const auto result = install(bundle);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "动作断点位置不匹配，请稍后重试");
  EXPECT_EQ(read_bytes(part_file()), kept);
}

TEST_F(ActionInstallTest, a_cut_transfer_keeps_its_bytes_and_the_next_attempt_resumes) {
  const auto bundle = bundle_for(archive);
  host.cut_next_after(archive.size() / 2);
  const auto cut = install(bundle);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "读取 walk 动作失败");
  const auto kept = fs::file_size(part_file());
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, archive.size() / 2);
  EXPECT_EQ(read_bytes(part_file()), archive.substr(0, kept));
  EXPECT_FALSE(fs::exists(frames()));

  ASSERT_TRUE(install(bundle).ok());
  const auto requests = host.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept) + "-");
  expect_frames_of("new");
}

TEST_F(ActionInstallTest, an_upper_case_hash_never_matches_and_the_part_file_goes) {
  auto bundle = bundle_for(archive);
  std::string upper = bundle["sha256"];
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  bundle["sha256"] = upper;
  const auto result = install(bundle);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "walk 动作包校验失败");
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_FALSE(fs::exists(frames()));
}

TEST_F(ActionInstallTest, failures_answer_their_texts_and_leave_installed_frames_alone) {
  install_old_frames();
  auto frames_with = [](std::vector<ZipEntry> entries, ZipEntry extra) {
    entries.push_back(std::move(extra));
    return zip_bytes(entries);
  };
  const std::vector<std::pair<std::string, std::string>> cases{
      {frames_with(action_frames("walk", "new", 123), {"frames/walk/x.jpg", "jpeg"}),
       "walk 动作包目录结构无效"},
      {zip_bytes({{"walk/1.png", "png"}}), "walk 动作包目录结构无效"},
      {frames_with(action_frames("walk", "new", 123), {"frames/idle/1.png", "png"}),
       "walk 动作包目录结构无效"},
      {zip_bytes({{"frames/walk/../../../escaped.png", "png"}}), "动作包路径无效"},
      {zip_bytes({{"/tmp/absolute.png", "png"}}), "动作包路径无效"},
      {zip_bytes({{"frames/walk/link.png", "/etc/passwd", true}}), "动作包路径无效"},
      {zip_bytes(action_frames("walk", "new", 123)), "walk 动作必须包含 124 张 PNG 帧"},
      {frames_with(action_frames("walk", "new"), {"frames/walk/extra.png", "png"}),
       "walk 动作必须包含 124 张 PNG 帧"},
  };
  for (const auto& [bytes, message] : cases) {
    // A verified archive that cannot be installed stays downloaded; each case starts afresh.
    fs::remove_all(version / "downloads");
    const auto result = install(bundle_for(bytes));
    ASSERT_FALSE(result.ok()) << message;
    EXPECT_EQ(result.error(), message);
    expect_frames_of("old");
    EXPECT_FALSE(fs::exists(scratch.path() / "escaped.png"));
  }
  EXPECT_FALSE(fs::exists(version / "installing" / "walk"));
}

TEST_F(ActionInstallTest, an_archive_that_is_no_zip_is_named_invalid_with_the_readers_text) {
  const auto result = install(bundle_for(std::string(5000, 'n')));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("walk 动作包无效：")) << result.error();
  EXPECT_GT(result.error().size(), std::string("walk 动作包无效：").size());
}

TEST_F(ActionInstallTest, a_new_bundle_replaces_every_frame_of_the_installed_action) {
  install_old_frames();
  write_bytes(version / "action-hashes" / "walk.sha256", "an older hash");
  ASSERT_TRUE(install(bundle_for(archive)).ok());
  expect_frames_of("new");
  EXPECT_FALSE(fs::exists(version / "installing" / "walk.old"));
}

TEST_F(ActionInstallTest, an_interrupted_swap_puts_the_old_frames_back_before_anything_else) {
  install_old_frames();
  fs::create_directories(version / "installing");
  fs::rename(frames(), version / "installing" / "walk.old");
  const auto result = install({{"url", "/missing.zip"}, {"sha256", "0"}});
  ASSERT_FALSE(result.ok());
  expect_frames_of("old");
}

TEST_F(ActionInstallTest, descriptions_without_url_or_hash_and_failed_requests_answer_their_texts) {
  EXPECT_EQ(install({{"sha256", "x"}}).error(), "动作下载地址缺失");
  EXPECT_EQ(install({{"url", 5}, {"sha256", "x"}}).error(), "动作下载地址缺失");
  EXPECT_EQ(install({{"url", "/a.zip"}}).error(), "动作校验值缺失");
  EXPECT_EQ(install({{"url", "/missing.zip"}, {"sha256", "x"}, {"sizeBytes", 10}}).error(),
            "下载 walk 动作失败：HTTP 404 Not Found");
  host.set_status(503);
  EXPECT_EQ(install({{"url", "/missing.zip"}, {"sha256", "x"}, {"sizeBytes", 10}}).error(),
            "下载 walk 动作失败：HTTP 503 Service Unavailable");
  EXPECT_EQ(install({{"url", "http://127.0.0.1:1/a.zip"}, {"sha256", "x"}, {"sizeBytes", 10}})
                .error(),
            "下载 walk 动作失败");
}

TEST_F(ActionInstallTest, announced_sizes_that_are_not_counts_read_as_unknown_and_are_refused) {
  EXPECT_EQ(announced_size(json{{"sizeBytes", 42}}), 42u);
  for (const auto& value : {json(-5), json(4.5), json("42"), json(nullptr), json(true)})
    EXPECT_EQ(announced_size(json{{"sizeBytes", value}}), 0u) << value.dump();
  EXPECT_EQ(announced_size(json::object()), 0u);
  // Without a size nothing bounds the download: it is not asked for.
  for (const auto& size : {json(0), json(-5), json("42"), json()}) {
    auto bundle = bundle_for(archive);
    bundle["sizeBytes"] = size;
    if (size.is_null())
      bundle.erase("sizeBytes");
    EXPECT_EQ(install(bundle).error(), "walk 动作包大小缺失") << size.dump();
  }
  EXPECT_TRUE(host.requests().empty());
  EXPECT_FALSE(fs::exists(part_file()));
}

TEST_F(ActionInstallTest, an_answer_longer_than_announced_fails_and_stays_within_the_size) {
  install_old_frames();
  const std::size_t half = archive.size() / 2;
  struct Case {
    std::string name;
    std::optional<std::string> part;  // a part file from before
    std::uint64_t announced;
    std::optional<std::string> kept;  // the part file afterwards; none: gone
  };
  const std::vector<Case> cases{
      // The answer's Content-Length is more than announced: refused before a byte is written.
      {"head", std::nullopt, archive.size() - 1, std::nullopt},
      {"resumed head", archive.substr(0, half), archive.size() - 1, archive.substr(0, half)},
      // No Content-Length, and the body never ends: cut off at the announced size.
      {"endless", std::nullopt, 1000, std::nullopt},
  };
  host.serve_endless("/bundles/endless.zip");
  for (const auto& c : cases) {
    fs::remove_all(version / "downloads");
    if (c.part)
      write_bytes(part_file(), *c.part);
    auto bundle = bundle_for(archive);
    bundle["sizeBytes"] = c.announced;
    if (c.name == "endless")
      bundle["url"] = "/bundles/endless.zip";
    const auto result = install(bundle);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), "walk 动作包大小与清单不符") << c.name;
    if (c.kept)
      EXPECT_EQ(read_bytes(part_file()), *c.kept) << c.name;
    else
      EXPECT_FALSE(fs::exists(part_file())) << c.name;
    for (const auto& event : events)
      EXPECT_LE(event.received_bytes, c.announced) << c.name;
    expect_frames_of("old");
  }
}

TEST_F(ActionInstallTest, an_archive_that_unpacks_to_far_more_than_its_size_is_refused_cleanly) {
  install_old_frames();
  // 124 frames of zeros: each small enough alone, together far beyond the budget.
  std::vector<ZipEntry> many;
  for (int index = 1; index <= 124; ++index)
    many.push_back({fmt::format("frames/walk/{}", frame_name(index)), std::string(256 << 10, '\0'),
                    false, true});
  const std::vector<std::pair<std::string, std::string>> bombs{
      {"one entry", zip_bytes({{"frames/walk/0001.png", std::string(64 << 20, '\0'), false, true}})},
      {"many entries", zip_bytes(many)},
  };
  for (const auto& [name, bytes] : bombs) {
    fs::remove_all(version / "downloads");
    const auto result = install(bundle_for(bytes));
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), "walk 动作包无效：解压后的内容远大于压缩包") << name;
    EXPECT_FALSE(fs::exists(version / "installing" / "walk")) << name;
    expect_frames_of("old");
  }
}

TEST_F(ActionInstallTest, a_full_disk_fails_with_its_text_and_leaves_the_installed_frames_whole) {
  SmallDisk disk(scratch.path() / "small", 4 << 20);
  if (!disk.mounted())
    GTEST_SKIP() << "no right to mount a small file system";
  version = disk.path() / "pet-1" / "v1";
  install_old_frames();
  const auto bundle = bundle_for(archive);
  // Room for a part of the download only; then for the download but not for the frames.
  for (const std::uint64_t room : {std::uint64_t{16} << 10, archive.size() + (64 << 10)}) {
    fs::remove(disk.path() / "filler");
    fs::remove_all(version / "downloads");
    disk.leave_free(room);
    const auto result = install(bundle);
    ASSERT_FALSE(result.ok()) << room;
    EXPECT_EQ(result.error(), util::system_error_text(ENOSPC)) << room;
    expect_frames_of("old");
    EXPECT_FALSE(fs::exists(version / "installing" / "walk")) << room;
    EXPECT_FALSE(fs::exists(version / "action-hashes" / "walk.sha256")) << room;
  }
  // With room again the kept download is finished and installed.
  fs::remove(disk.path() / "filler");
  ASSERT_TRUE(install(bundle).ok());
  expect_frames_of("new");
}

TEST_F(ActionInstallTest, an_action_counts_as_installed_only_with_a_hash_and_every_frame_whole) {
  const auto bundle = bundle_for(archive);
  ASSERT_TRUE(install(bundle).ok());
  // What a power cut can leave: a frame whose data never reached the disk, or an empty hash.
  const std::vector<std::pair<std::string, std::function<void()>>> damages{
      {"empty frame", [&] { write_bytes(frames() / frame_name(7), ""); }},
      {"missing frame", [&] { fs::remove(frames() / frame_name(7)); fs::create_directory(frames() / "0007.png"); }},
  };
  for (const auto& [name, damage] : damages) {
    damage();
    host.forget_requests();
    ASSERT_TRUE(install(bundle).ok()) << name;
    EXPECT_EQ(host.requests().size(), 1u) << name;
    expect_frames_of("new");
  }
  // An empty announced hash never matches an empty or missing record.
  fs::remove(version / "action-hashes" / "walk.sha256");
  host.forget_requests();
  auto unhashed = bundle;
  unhashed["sha256"] = "";
  EXPECT_EQ(install(unhashed).error(), "walk 动作包校验失败");
  EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(ActionInstallTest, the_token_goes_only_to_the_services_origin) {
  // The same server under another name is another origin.
  const std::string other_origin = "http://localhost:" + host.origin().substr(host.origin().rfind(':') + 1);
  auto bundle = bundle_for(archive);
  bundle["url"] = other_origin + "/bundles/walk.zip";
  ASSERT_TRUE(install(bundle).ok());
  const auto requests = host.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].authorization, std::nullopt);
  expect_frames_of("new");
}

}  // namespace
}  // namespace purrlo::animation
