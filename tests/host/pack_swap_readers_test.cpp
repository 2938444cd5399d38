// While a newer pack is swapped in, every frame a reader gets is one whole frame of the old or the
// new pack: the loopback server and the asset scheme never answer a length that is not the bytes.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

#include "animation/animation_server.h"
#include "animation/pack_sync.h"
#include "app/build_settings.h"
#include "app/web_content.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "login_tokens.h"
#include "pack_test_support.h"
#include "platform/fake/fake_toolkit.h"

namespace purrlo::animation {
namespace {

std::string read_descriptor(int descriptor) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got <= 0)
      return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

namespace fs = std::filesystem;
using nlohmann::json;
using purrlo::testing_support::ScopedEnvironment;
using namespace testing_support;

constexpr std::string_view kManifestPath = "/api/pet-animations/pet-1/manifest";

struct Frame {
  std::string action;
  int index;
};

class SwapReadersTest : public SignedInPackTest {
 protected:
  fs::path version = store / "pet-1" / "v1";
  std::atomic<bool> swapping{true};
  std::atomic<int> whole{0};
  std::mutex failures_lock;  // guards failures
  std::vector<std::string> failures;

  // Manifests that alternate between two packs of the same version.
  std::vector<std::string> archive_manifests() {
    std::vector<std::string> manifests;
    for (const std::string pack : {"A", "B"}) {
      std::vector<ZipEntry> entries;
      for (const auto action : kStandardActions)
        for (auto& entry : action_frames(action, pack))
          entries.push_back(std::move(entry));
      const std::string bytes = zip_bytes(entries);
      host.put("/" + pack + ".zip", bytes);
      manifests.push_back(json{{"animationVersion", "v1"},
                               {"complete", true},
                               {"frameBundle", {{"url", "/" + pack + ".zip"},
                                                {"sha256", sha256_hex(bytes)},
                                                {"sizeBytes", bytes.size()}}}}
                              .dump());
    }
    return manifests;
  }
  std::vector<std::string> bundle_manifests() {
    std::vector<std::string> manifests;
    for (const std::string pack : {"C", "D"}) {
      json bundles = json::object();
      for (const auto action : kStandardActions) {
        const std::string bytes = zip_bytes(action_frames(action, pack));
        const std::string path = fmt::format("/{}-{}.zip", pack, action);
        host.put(path, bytes);
        bundles[std::string(action)] = {
            {"url", path}, {"sha256", sha256_hex(bytes)}, {"sizeBytes", bytes.size()}};
      }
      manifests.push_back(json{{"animationVersion", "v1"}, {"actionBundles", bundles}}.dump());
    }
    return manifests;
  }

  void fail(std::string what) {
    std::lock_guard lock(failures_lock);
    failures.push_back(std::move(what));
  }
  // Whether `body` is exactly this frame of one of the packs.
  static bool is_whole_frame(const std::string& body, const Frame& frame) {
    for (const auto pack : {"A", "B", "C", "D"})
      if (body == frame_bytes(frame.action, frame.index, pack))
        return true;
    return false;
  }

  void swap_back_and_forth(const std::vector<std::string>& manifests, int swaps) {
    for (int swap = 0; swap < swaps; ++swap) {
      host.put(std::string(kManifestPath), manifests[swap % manifests.size()]);
      auto answer = sync_custom_animations(toolkit, auth, "pet-1");
      if (!answer.ok() || !answer->has_value())
        fail("sync " + std::to_string(swap) + ": " + (answer.ok() ? "null" : answer.error()));
    }
  }

  void read_over_loopback(std::uint16_t port, unsigned seed) {
    unsigned state = seed;
    while (swapping) {
      state = state * 1103515245 + 12345;
      const Frame frame{std::string(kStandardActions[(state >> 8) % 8]),
                        static_cast<int>((state >> 16) % 124) + 1};
      const std::string response = send_request(
          port, fmt::format("GET /pet-1/v1/frames/{}/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n",
                            frame.action, frame_name(frame.index), port));
      // A reader still inside the folder that was just swapped out may find a frame gone (a
      // miss, as for any file that disappears); what it gets must never be part of a frame.
      if (response.starts_with("HTTP/1.1 404 "))
        continue;
      const auto head_end = response.find("\r\n\r\n");
      const auto length_at = response.find("Content-Length: ");
      if (head_end == std::string::npos || length_at == std::string::npos ||
          !response.starts_with("HTTP/1.1 200 ")) {
        fail("loopback answer: " + response.substr(0, 40));
        continue;
      }
      const std::string body = response.substr(head_end + 4);
      if (std::stoull(response.substr(length_at + 16)) != body.size() ||
          !is_whole_frame(body, frame))
        fail("loopback frame " + frame.action + "/" + std::to_string(frame.index) + " not whole");
      else
        ++whole;
    }
  }

  void read_through_asset_scheme(unsigned seed) {
    const auto content = app::make_web_content(app::build_settings(), {}, {store});
    unsigned state = seed;
    while (swapping) {
      state = state * 1103515245 + 12345;
      const Frame frame{std::string(kStandardActions[(state >> 8) % 8]),
                        static_cast<int>((state >> 16) % 124) + 1};
      const auto response = content.file_scheme(
          "/" + (version / "frames" / frame.action / frame_name(frame.index)).string());
      if (response.status == 404)
        continue;
      if (response.status != 200) {
        fail("asset answer " + std::to_string(response.status));
        continue;
      }
      // The answer streams from the descriptor that was checked, so its length must hold
      // whatever the swap does to the names meanwhile.
      const std::string body = response.file ? read_descriptor(response.file->get()) : response.body;
      if (response.file && body.size() != response.file_size)
        fail("asset frame " + frame.action + "/" + std::to_string(frame.index) + " length " +
             std::to_string(response.file_size) + " for " + std::to_string(body.size()) + " bytes");
      else if (!is_whole_frame(body, frame))
        fail("asset frame " + frame.action + "/" + std::to_string(frame.index) + " not whole");
      else
        ++whole;
    }
  }

  void run_readers_while(const std::vector<std::string>& manifests) {
    host.put(std::string(kManifestPath), manifests[0]);
    ASSERT_TRUE(sync_custom_animations(toolkit, auth, "pet-1").ok());
    auto port = start_pet_animation_server(store, {.port = 0});
    ASSERT_TRUE(port.ok()) << port.error();
    std::vector<std::thread> readers;
    readers.emplace_back([&] { read_over_loopback(*port, 1); });
    readers.emplace_back([&] { read_over_loopback(*port, 2); });
    readers.emplace_back([&] { read_through_asset_scheme(3); });
    swap_back_and_forth(manifests, 6);
    swapping = false;
    for (auto& reader : readers)
      reader.join();
    std::lock_guard lock(failures_lock);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures[0];
    EXPECT_GT(whole.load(), 0);
  }
};

TEST_F(SwapReadersTest, frames_stay_whole_while_single_archives_replace_the_version) {
  run_readers_while(archive_manifests());
}

TEST_F(SwapReadersTest, frames_stay_whole_while_action_bundles_are_swapped_in) {
  run_readers_while(bundle_manifests());
}

}  // namespace
}  // namespace purrlo::animation
