#include "animation/animation_server.h"

#include <gtest/gtest.h>

#include <memory>

#include "animation_test_support.h"

namespace purrlo::animation {
namespace {

using namespace testing_support;

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The head as a browser receives it, spelled out here independently of the server's own builder.
// Without an allowed origin there is no Access-Control-Allow-Origin line.
std::string head(std::string_view status, std::string_view type, std::string_view content_range,
                 std::size_t length, std::string_view allowed_origin = "") {
  std::string text =
      "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) + "\r\n";
  if (!allowed_origin.empty())
    text += "Access-Control-Allow-Origin: " + std::string(allowed_origin) + "\r\n";
  text += "Accept-Ranges: bytes\r\n";
  if (!content_range.empty())
    text += "Content-Range: bytes " + std::string(content_range) + "\r\n";
  text += "Content-Length: " + std::to_string(length) +
          "\r\nCache-Control: private, max-age=3600\r\nConnection: close\r\n\r\n";
  return text;
}

const std::string kClip = patterned_bytes(1000);
const std::string kFrame = "\x89PNG\r\n\x1a\nframe-bytes";
const std::string kBigClip = patterned_bytes(3 * 1024 * 1024 + 17);

std::string clip_bytes(std::size_t offset, std::size_t length) {
  return kClip.substr(offset, length);
}

std::string whole_clip() {
  return head("200 OK", "video/quicktime", "", 1000) + kClip;
}

class AnimationServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    store = std::make_unique<ScratchFolder>();
    const auto& root = store->path();
    write_bytes(root / "pet" / "v1" / "clip.mov", kClip);
    write_bytes(root / "pet" / "v1" / "big.mov", kBigClip);
    write_bytes(root / "pet" / "v1" / "frames" / "idle" / "0001.png", kFrame);
    write_bytes(root / "pet" / "v1" / "frames" / "idle" / "0002.PNG", kFrame);
    write_bytes(root / "pet" / "v1" / "extra" / "clip.webm", kClip.substr(0, 10));
    write_bytes(root / "pet" / "v1" / "empty.png", "");
    write_bytes(root / "top" / "two", "x");
    write_bytes(root / "a" / "b" / "c" / "d" / "e" / "f", "x");
    // Files whose names the target rules refuse, so a refusal is the rule and not a missing file.
    for (const char* name : {"a~b.mov", "x%41.mov", "clip.mov?x=1", "\xc3\xa9.mov"})
      write_bytes(root / "pet" / "v1" / name, "x");
    std::filesystem::create_directories(root / "pet" / "v1" / "folder.png");
    // A pack's bookkeeping and a version still being built: in the store, but not pack content.
    write_bytes(root / "pet" / "v1" / "downloads" / "idle.zip.part", "PK-half");
    write_bytes(root / "pet" / "v1" / "installing" / "idle" / "0001.png", kFrame);
    write_bytes(root / "pet" / "v1" / "installing" / "idle.old" / "0001.png", kFrame);
    write_bytes(root / "pet" / "v1" / "action-hashes" / "idle.sha256", "00");
    write_bytes(root / "pet" / "v1" / ".bundle-sha256", "00");
    write_bytes(root / "pet" / "v1" / "frames" / ".hidden.png", kFrame);
    write_bytes(root / "pet" / "v2.downloading" / "frames.zip", "PK-half");
    write_bytes(root / "pet" / "v2.downloading" / "frames" / "idle" / "0001.png", kFrame);
    // Links out of the store, and one that stays inside: none is followed.
    outside = std::make_unique<ScratchFolder>();
    write_bytes(outside->path() / "secret.png", "secret");
    write_bytes(outside->path() / "frames" / "idle" / "0001.png", "secret");
    std::filesystem::create_symlink(outside->path() / "secret.png",
                                    root / "pet" / "v1" / "frames" / "idle" / "0003.png");
    std::filesystem::create_symlink("0001.png",
                                    root / "pet" / "v1" / "frames" / "idle" / "0004.png");
    std::filesystem::create_symlink(outside->path(), root / "pet" / "v3");
    std::filesystem::create_symlink(root / "pet", root / "other-pet");
    auto started = start_pet_animation_server(root, {.port = 0});
    ASSERT_TRUE(started.ok()) << started.error();
    port = *started;
  }

  static std::string fetch(std::string request);

  static inline std::unique_ptr<ScratchFolder> store;
  static inline std::unique_ptr<ScratchFolder> outside;
  static inline std::uint16_t port = 0;
};

// The cases name the server as a web view does, 127.0.0.1:47844; this one listens elsewhere.
std::string on_test_port(std::string request, std::uint16_t port) {
  const std::string fixed = ":47844";
  for (std::size_t at = request.find(fixed); at != std::string::npos;
       at = request.find(fixed, at + 1))
    request.replace(at, fixed.size(), ":" + std::to_string(port));
  return request;
}

std::string AnimationServerTest::fetch(std::string request) {
  return send_request(port, on_test_port(std::move(request), port));
}

struct ExchangeCase {
  const char* name;
  std::string request;
  std::string response;
  bool end_stream = false;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ExchangeCase& item, std::ostream* out) {
  *out << item.name;
}

class ServerExchange : public AnimationServerTest,
                       public testing::WithParamInterface<ExchangeCase> {};

TEST_P(ServerExchange, answers_exactly_these_bytes) {
  const auto& param = GetParam();
  EXPECT_EQ(send_request(port, on_test_port(param.request, port), param.end_stream),
            param.response);
}

std::string get(std::string_view target, std::string_view headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:47844\r\n" +
         std::string(headers) + "\r\n";
}

std::string ranged(std::string_view range) {
  return get("/pet/v1/clip.mov", range);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ServerExchange,
    testing::Values(
        ExchangeCase{"three_segments", get("/pet/v1/clip.mov"), whole_clip()},
        ExchangeCase{"four_segments", get("/pet/v1/extra/clip.webm"),
                     head("200 OK", "video/quicktime", "", 10) + kClip.substr(0, 10)},
        ExchangeCase{"five_segments_png", get("/pet/v1/frames/idle/0001.png"),
                     head("200 OK", "image/png", "", kFrame.size()) + kFrame},
        ExchangeCase{"upper_case_png_is_a_movie", get("/pet/v1/frames/idle/0002.PNG"),
                     head("200 OK", "video/quicktime", "", kFrame.size()) + kFrame},
        ExchangeCase{"two_segments", get("/top/two"), std::string(kNotFound)},
        ExchangeCase{"six_segments", get("/a/b/c/d/e/f"), std::string(kNotFound)},
        ExchangeCase{"four_leading_slashes", get("////pet/v1/clip.mov"), whole_clip()},
        ExchangeCase{"trailing_slash", get("/pet/v1/clip.mov/"), std::string(kNotFound)},
        ExchangeCase{"double_slash_inside", get("/pet//v1/clip.mov"), std::string(kNotFound)},
        ExchangeCase{"percent_escape", get("/pet/v1/x%41.mov"), std::string(kNotFound)},
        ExchangeCase{"query_part", get("/pet/v1/clip.mov?x=1"), std::string(kNotFound)},
        ExchangeCase{"tilde", get("/pet/v1/a~b.mov"), std::string(kNotFound)},
        ExchangeCase{"non_ascii", get("/pet/v1/\xc3\xa9.mov"), std::string(kNotFound)},
        ExchangeCase{"dot_segment", get("/pet/./v1/clip.mov"), std::string(kNotFound)},
        ExchangeCase{"dot_dot_segment", get("/pet/v1/../v1/clip.mov"), std::string(kNotFound)},
        ExchangeCase{"missing_file", get("/pet/v1/nothing.mov"), std::string(kNotFound)},
        ExchangeCase{"directory", get("/pet/v1/folder.png"), std::string(kNotFound)},
        ExchangeCase{"empty_file", get("/pet/v1/empty.png"), head("200 OK", "image/png", "", 0)},
        ExchangeCase{"no_target", "GET\r\n\r\n", std::string(kNotFound)},
        ExchangeCase{"nothing_sent", "", std::string(kNotFound), true}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Methods, ServerExchange,
    testing::Values(
        ExchangeCase{"post", "POST /pet/v1/clip.mov HTTP/1.1\r\n\r\n", std::string(kNotFound)},
        ExchangeCase{"lower_case_get", "get /pet/v1/clip.mov HTTP/1.1\r\n\r\n",
                     std::string(kNotFound)},
        ExchangeCase{"options", "OPTIONS /pet/v1/clip.mov HTTP/1.1\r\n\r\n",
                     std::string(kNotFound)},
        ExchangeCase{"head", "HEAD /pet/v1/clip.mov HTTP/1.1\r\nHost: 127.0.0.1:47844\r\n\r\n",
                     head("200 OK", "video/quicktime", "", 1000)},
        ExchangeCase{"head_with_range",
                     "HEAD /pet/v1/clip.mov HTTP/1.1\r\nRange: bytes=100-199\r\nHost: "
                     "127.0.0.1:47844\r\n\r\n",
                     head("206 Partial Content", "video/quicktime", "100-199/1000", 100)},
        ExchangeCase{"tabs_and_runs_of_blanks",
                     "GET \t  /pet/v1/clip.mov \t HTTP/1.1\r\nHost: 127.0.0.1:47844\r\n\r\n",
                     whole_clip()},
        // The head is not read once the target is refused, so its bytes do not matter.
        ExchangeCase{"refused_before_headers", "POST /pet/v1/clip.mov HTTP/1.1\r\nX: \xff\r\n\r\n",
                     std::string(kNotFound)}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    HeadBlock, ServerExchange,
    testing::Values(
        ExchangeCase{
            "ends_at_end_of_stream",
            "GET /pet/v1/clip.mov HTTP/1.1\r\nHost: 127.0.0.1:47844\r\nRange: bytes=0-9\r\n",
            head("206 Partial Content", "video/quicktime", "0-9/1000", 10) + clip_bytes(0, 10),
            true},
        // Answered only to a named host, which a bare request line lacks.
        ExchangeCase{"request_line_only_at_end_of_stream", "GET /pet/v1/clip.mov HTTP/1.1",
                     std::string(kNotFound), true},
        ExchangeCase{
            "bare_line_feed_does_not_end_it",
            "GET /pet/v1/clip.mov HTTP/1.1\r\nHost: 127.0.0.1:47844\r\n\nRange: bytes=0-9\r\n\r\n",
            head("206 Partial Content", "video/quicktime", "0-9/1000", 10) + clip_bytes(0, 10)},
        ExchangeCase{"invalid_utf8_request_line", "GET /pet/v1/clip.mov\xff HTTP/1.1\r\n\r\n", ""},
        ExchangeCase{"invalid_utf8_header_line",
                     "GET /pet/v1/clip.mov HTTP/1.1\r\nUser-Agent: \xc3\x28\r\n\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Ranges, ServerExchange,
    testing::Values(
        ExchangeCase{"open_from_zero", ranged("Range: bytes=0-\r\n"),
                     head("206 Partial Content", "video/quicktime", "0-999/1000", 1000) + kClip},
        ExchangeCase{"closed", ranged("Range: bytes=100-199\r\n"),
                     head("206 Partial Content", "video/quicktime", "100-199/1000", 100) +
                         clip_bytes(100, 100)},
        ExchangeCase{"end_beyond_file", ranged("Range: bytes=900-5000\r\n"),
                     head("206 Partial Content", "video/quicktime", "900-999/1000", 100) +
                         clip_bytes(900, 100)},
        ExchangeCase{
            "start_beyond_file", ranged("Range: bytes=5000-\r\n"),
            head("206 Partial Content", "video/quicktime", "999-999/1000", 1) + clip_bytes(999, 1)},
        ExchangeCase{
            "largest_start", ranged("Range: bytes=18446744073709551615-\r\n"),
            head("206 Partial Content", "video/quicktime", "999-999/1000", 1) + clip_bytes(999, 1)},
        ExchangeCase{"start_overflows", ranged("Range: bytes=18446744073709551616-\r\n"),
                     whole_clip()},
        ExchangeCase{"suffix", ranged("Range: bytes=-500\r\n"), whole_clip()},
        ExchangeCase{"start_not_a_number", ranged("Range: bytes=abc-100\r\n"), whole_clip()},
        ExchangeCase{
            "end_below_start", ranged("Range: bytes=200-100\r\n"),
            head("206 Partial Content", "video/quicktime", "200-100/1000", 1) + clip_bytes(200, 1)},
        ExchangeCase{"capitalised_header", ranged("RANGE: bytes=100-199\r\n"), whole_clip()},
        ExchangeCase{"capitalised_unit", ranged("Range: Bytes=100-199\r\n"), whole_clip()},
        ExchangeCase{"lower_case_header", ranged("range: bytes=100-199\r\n"),
                     head("206 Partial Content", "video/quicktime", "100-199/1000", 100) +
                         clip_bytes(100, 100)},
        ExchangeCase{"list_is_open_from_first_start", ranged("Range: bytes=10-19,30-39\r\n"),
                     head("206 Partial Content", "video/quicktime", "10-999/1000", 990) +
                         clip_bytes(10, 990)},
        ExchangeCase{"end_not_a_number", ranged("Range: bytes=10-x\r\n"),
                     head("206 Partial Content", "video/quicktime", "10-999/1000", 990) +
                         clip_bytes(10, 990)},
        ExchangeCase{
            "plus_signs", ranged("Range: bytes=+5-+9\r\n"),
            head("206 Partial Content", "video/quicktime", "5-9/1000", 5) + clip_bytes(5, 5)},
        ExchangeCase{"blanks_around_value", ranged("Range: bytes=  100-199 \t\r\n"),
                     head("206 Partial Content", "video/quicktime", "100-199/1000", 100) +
                         clip_bytes(100, 100)},
        ExchangeCase{"blank_inside_value", ranged("Range: bytes=100 -199\r\n"), whole_clip()},
        ExchangeCase{
            "later_line_replaces", ranged("Range: bytes=0-9\r\nRange: bytes=20-29\r\n"),
            head("206 Partial Content", "video/quicktime", "20-29/1000", 10) + clip_bytes(20, 10)},
        ExchangeCase{"later_invalid_line_clears", ranged("Range: bytes=0-9\r\nrange: bytes=-5\r\n"),
                     whole_clip()},
        ExchangeCase{"empty_file_ranged", get("/pet/v1/empty.png", "Range: bytes=0-\r\n"),
                     head("206 Partial Content", "image/png", "0-0/0", 0)}),
    [](const auto& info) { return std::string(info.param.name); });

std::string with_host(std::string_view host, std::string_view headers = "") {
  return "GET /pet/v1/clip.mov HTTP/1.1\r\n" + std::string(host) + std::string(headers) + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Origins, ServerExchange,
    testing::Values(
        ExchangeCase{"app_page_may_read", get("/pet/v1/clip.mov", "Origin: purrlo://localhost\r\n"),
                     head("200 OK", "video/quicktime", "", 1000, "purrlo://localhost") + kClip},
        ExchangeCase{
            "app_page_ranged",
            get("/pet/v1/clip.mov", "origin:purrlo://localhost\r\nRange: bytes=0-9\r\n"),
            head("206 Partial Content", "video/quicktime", "0-9/1000", 10, "purrlo://localhost") +
                clip_bytes(0, 10)},
        ExchangeCase{"website_may_not", get("/pet/v1/clip.mov", "Origin: https://evil.example\r\n"),
                     whole_clip()},
        ExchangeCase{"opaque_origin", get("/pet/v1/clip.mov", "Origin: null\r\n"), whole_clip()},
        ExchangeCase{"no_origin", get("/pet/v1/clip.mov"), whole_clip()}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Hosts, ServerExchange,
    testing::Values(
        ExchangeCase{"localhost", with_host("Host: localhost:47844\r\n"), whole_clip()},
        ExchangeCase{"name_in_capitals", with_host("HOST: LOCALHOST:47844\r\n"), whole_clip()},
        ExchangeCase{"missing", with_host(""), std::string(kNotFound)},
        ExchangeCase{"website_name", with_host("Host: evil.example:47844\r\n"),
                     std::string(kNotFound)},
        ExchangeCase{"without_port", with_host("Host: 127.0.0.1\r\n"), std::string(kNotFound)},
        ExchangeCase{"other_port", with_host("Host: 127.0.0.1:80\r\n"), std::string(kNotFound)},
        ExchangeCase{"loopback_then_website",
                     with_host("Host: 127.0.0.1:47844\r\nHost: evil.example:47844\r\n"),
                     std::string(kNotFound)}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    StoreContent, ServerExchange,
    testing::Values(
        ExchangeCase{"frame_of_an_installed_pack", get("/pet/v1/frames/idle/0001.png"),
                     head("200 OK", "image/png", "", kFrame.size()) + kFrame},
        ExchangeCase{"part_download", get("/pet/v1/downloads/idle.zip.part"),
                     std::string(kNotFound)},
        ExchangeCase{"extraction_folder", get("/pet/v1/installing/idle/0001.png"),
                     std::string(kNotFound)},
        ExchangeCase{"previous_frames_in_a_swap", get("/pet/v1/installing/idle.old/0001.png"),
                     std::string(kNotFound)},
        ExchangeCase{"action_hash", get("/pet/v1/action-hashes/idle.sha256"),
                     std::string(kNotFound)},
        ExchangeCase{"bundle_hash", get("/pet/v1/.bundle-sha256"), std::string(kNotFound)},
        ExchangeCase{"hidden_file", get("/pet/v1/frames/.hidden.png"), std::string(kNotFound)},
        ExchangeCase{"staging_archive", get("/pet/v2.downloading/frames.zip"),
                     std::string(kNotFound)},
        ExchangeCase{"staging_frame", get("/pet/v2.downloading/frames/idle/0001.png"),
                     std::string(kNotFound)},
        ExchangeCase{"file_link_out_of_the_store", get("/pet/v1/frames/idle/0003.png"),
                     std::string(kNotFound)},
        ExchangeCase{"file_link_inside_the_store", get("/pet/v1/frames/idle/0004.png"),
                     std::string(kNotFound)},
        ExchangeCase{"version_link_out_of_the_store", get("/pet/v3/frames/idle/0001.png"),
                     std::string(kNotFound)},
        ExchangeCase{"pet_link_inside_the_store", get("/other-pet/v1/clip.mov"),
                     std::string(kNotFound)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnimationServerTest, a_large_range_is_streamed_byte_exact) {
  const std::size_t start = 1024 * 1024 - 3;
  const std::size_t end = kBigClip.size() - 5;
  const auto response = fetch(get("/pet/v1/big.mov", "Range: bytes=" + std::to_string(start) + "-" +
                                                         std::to_string(end) + "\r\n"));
  const auto expected_head = head(
      "206 Partial Content", "video/quicktime",
      std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(kBigClip.size()),
      end - start + 1);
  ASSERT_EQ(response.substr(0, expected_head.size()), expected_head);
  EXPECT_TRUE(response.substr(expected_head.size()) == kBigClip.substr(start, end - start + 1));
}

TEST_F(AnimationServerTest, a_whole_large_file_is_streamed_byte_exact) {
  const auto response = fetch(get("/pet/v1/big.mov"));
  const auto expected_head = head("200 OK", "video/quicktime", "", kBigClip.size());
  ASSERT_EQ(response.substr(0, expected_head.size()), expected_head);
  EXPECT_TRUE(response.substr(expected_head.size()) == kBigClip);
}

TEST_F(AnimationServerTest, a_second_server_on_the_same_port_fails_and_the_first_serves_on) {
  auto second = start_pet_animation_server(store->path(), {.port = port});
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(fetch(get("/pet/v1/clip.mov")), whole_clip());
}

TEST_F(AnimationServerTest, a_taken_port_moves_a_server_that_may_move_to_a_free_one) {
  // Another user's pet holds the port: this user's packs are served all the same, elsewhere.
  auto moved =
      start_pet_animation_server(store->path(), {.port = port, .free_port_when_taken = true});
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_NE(*moved, port);
  EXPECT_NE(*moved, 0);
  EXPECT_EQ(send_request(*moved, on_test_port(get("/pet/v1/clip.mov"), *moved)), whole_clip());
  EXPECT_EQ(fetch(get("/pet/v1/clip.mov")), whole_clip());
}

TEST_F(AnimationServerTest, an_oversized_head_is_closed_without_an_answer) {
  const std::string request =
      get("/pet/v1/clip.mov", "X-Padding: " + std::string(70000, 'a') + "\r\n");
  EXPECT_EQ(send_request(port, request), "");
  EXPECT_EQ(fetch(get("/pet/v1/clip.mov")), whole_clip());
}

TEST_F(AnimationServerTest, the_request_is_answered_whatever_the_peer_does_after_the_head) {
  // The client closes right after its request: the server must not take the process down
  // (a write to a closed socket) and must keep serving.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int socket = connect_loopback(port);
    send_all(socket, on_test_port(get("/pet/v1/big.mov"), port));
    ::close(socket);
  }
  EXPECT_EQ(fetch(get("/pet/v1/clip.mov")), whole_clip());
}

TEST(AnimationServerTimeout, a_silent_client_loses_its_connection_without_an_answer) {
  ScratchFolder store;
  write_bytes(store.path() / "pet" / "v1" / "clip.mov", kClip);
  auto started = start_pet_animation_server(
      store.path(), {.port = 0, .head_deadline = std::chrono::milliseconds(200)});
  ASSERT_TRUE(started.ok()) << started.error();

  for (const std::string_view sent :
       {std::string_view(""), std::string_view("GET /pet/v1/clip.mov HTTP/1.1\r\n")}) {
    const int socket = connect_loopback(*started);
    send_all(socket, sent);
    // The server hangs up by itself (end of stream), long before the client's own 20 s receive
    // limit would end the wait with an error instead.
    char byte = 0;
    EXPECT_EQ(::recv(socket, &byte, 1, 0), 0) << "errno " << errno;
    ::close(socket);
  }
  EXPECT_EQ(send_request(*started, on_test_port(get("/pet/v1/clip.mov"), *started)), whole_clip());
}

}  // namespace
}  // namespace purrlo::animation
