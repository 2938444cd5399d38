#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <latch>
#include <thread>

#include "animation/animation_server.h"
#include "animation_test_support.h"

namespace purrlo::animation {
namespace {

using namespace testing_support;

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string whole_clip(const std::string& clip) {
  return "HTTP/1.1 200 OK\r\nContent-Type: video/quicktime\r\nAccept-Ranges: "
         "bytes\r\nContent-Length: 1000\r\nCache-Control: private, "
         "max-age=3600\r\nConnection: close\r\n\r\n" +
         clip;
}

struct Malformed {
  std::string request;
  std::string response;
};

// 500 clients at once: well-formed, malformed, slow, abandoned and silent. The server must answer
// every answerable one, survive the rest, and give back every descriptor afterwards.
TEST(AnimationServerStress, five_hundred_mixed_connections_leave_the_server_serving_and_clean) {
  ScratchFolder store;
  const std::string clip = patterned_bytes(1000);
  write_bytes(store.path() / "pet" / "v1" / "clip.mov", clip);
  write_bytes(store.path() / "pet" / "v1" / "big.mov", patterned_bytes(2 * 1024 * 1024));
  // Room for every client at once: this is about surviving the mix, not about the cap.
  auto started = start_pet_animation_server(
      store.path(),
      {.port = 0, .max_connections = 1000, .head_deadline = std::chrono::milliseconds(3000)});
  ASSERT_TRUE(started.ok()) << started.error();
  const std::uint16_t port = *started;
  const std::string request_text =
      "GET /pet/v1/clip.mov HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const std::string_view clip_request = request_text;
  const std::string expected = whole_clip(clip);
  ASSERT_EQ(send_request(port, clip_request), expected);
  const int baseline = open_descriptor_count();

  const std::vector<Malformed> malformed{
      {"\xff\xfe\r\n\r\n", ""},
      {"BREW /pot/of/coffee HTTP/1.1\r\n\r\n", std::string(kNotFound)},
      {"GET /../../etc/passwd HTTP/1.1\r\n\r\n", std::string(kNotFound)},
      {"GET /pet/v1/none.mov HTTP/1.1\r\nRange: bytes=--\r\n\r\n", std::string(kNotFound)},
      {"GET /pet/v1/clip.mov HTTP/1.1\r\nX: \xc0\xaf\r\n\r\n", ""},
  };

  constexpr int kClients = 500;
  // Every client thread exists before the first one connects, so the connections open together
  // and no server thread waits out its read limit while later clients are still being created.
  std::latch all_started(kClients);
  std::latch all_connected(kClients);
  std::atomic<int> failures{0};
  std::array<std::atomic<int>, 6> failures_by_kind{};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int index = 0; index < kClients; ++index) {
    clients.emplace_back([&, index] {
      all_started.arrive_and_wait();
      int socket = -1;
      try {
        socket = connect_loopback(port);
      } catch (const std::exception&) {
        ++failures;
        all_connected.count_down();
        return;
      }
      all_connected.arrive_and_wait();
      switch (index % 6) {
        case 0:  // well-formed
          send_all(socket, clip_request);
          if (read_until_closed(socket) == expected)
            ++answered;
          else {
            ++failures;
            ++failures_by_kind[index % 6];
          }
          break;
        case 1: {  // malformed
          const auto& item = malformed[static_cast<std::size_t>(index / 6) % malformed.size()];
          send_all(socket, item.request);
          if (read_until_closed(socket) == item.response)
            ++answered;
          else {
            ++failures;
            ++failures_by_kind[index % 6];
          }
          break;
        }
        case 2:  // slow: the head arrives in pieces
          for (std::size_t offset = 0; offset < clip_request.size(); offset += 12) {
            send_all(socket, clip_request.substr(offset, 12));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          if (read_until_closed(socket) == expected)
            ++answered;
          else {
            ++failures;
            ++failures_by_kind[index % 6];
          }
          break;
        case 3:  // abandoned after asking for a large body
          send_all(socket, "GET /pet/v1/big.mov HTTP/1.1\r\n\r\n");
          break;
        case 4:  // abandoned in the middle of the head
          send_all(socket, "GET /pet/v1/clip.mov HT");
          break;
        case 5: {  // silent: the server's read limit ends it
          char byte = 0;
          if (::recv(socket, &byte, 1, 0) == 0)
            ++answered;
          else {
            ++failures;
            ++failures_by_kind[index % 6];
          }
          break;
        }
      }
      ::close(socket);
    });
  }
  for (auto& client : clients)
    client.join();

  EXPECT_EQ(failures.load(), 0) << failures_by_kind[0] << " well-formed, " << failures_by_kind[1]
                                << " malformed, " << failures_by_kind[2] << " slow, "
                                << failures_by_kind[5] << " silent";
  int answerable = 0;
  for (int index = 0; index < kClients; ++index)
    if (index % 6 <= 2 || index % 6 == 5)
      ++answerable;
  EXPECT_EQ(answered.load(), answerable);
  EXPECT_EQ(send_request(port, clip_request), expected);
  EXPECT_TRUE(eventually([&] { return open_descriptor_count() <= baseline; }))
      << open_descriptor_count() << " descriptors open, " << baseline << " before";
}

}  // namespace
}  // namespace purrlo::animation
