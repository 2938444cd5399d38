#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "animation/animation_server.h"
#include "animation_test_support.h"

namespace purrlo::animation {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr std::size_t kCap = 8;

std::string clip_request(std::uint16_t port) {
  return "GET /pet/v1/clip.mov HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

std::string whole_clip(const std::string& clip) {
  return "HTTP/1.1 200 OK\r\nContent-Type: video/quicktime\r\nAccept-Ranges: "
         "bytes\r\nContent-Length: 1000\r\nCache-Control: private, "
         "max-age=3600\r\nConnection: close\r\n\r\n" +
         clip;
}

// Whether the server has ended this connection: its close or reset has reached the client.
bool hung_up(int socket) {
  pollfd entry{socket, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The clients one row sets on the server, and how the server is expected to be rid of them.
class HostileClients {
 public:
  virtual ~HostileClients() = default;
  // Whether the server has let go of every hostile connection.
  virtual bool all_cut_off() = 0;
  // The well-behaved client runs after this; the row may check the server's answer to it first.
  virtual void before_good_request(std::uint16_t) {}
  std::vector<int> sockets;
};

// Sends the head one byte at a time, each well inside any per-read limit, for ever.
class Tricklers : public HostileClients {
 public:
  explicit Tricklers(std::uint16_t port) {
    for (int index = 0; index < 3; ++index) {
      const int socket = connect_loopback(port);
      sockets.push_back(socket);
      send_all(socket, "GET /pet/v1/clip.mov HTTP/1.1\r\nX-Slow: ");
      threads.emplace_back([this, socket] {
        while (!stop && send_all(socket, "a"))
          std::this_thread::sleep_for(20ms);
        ++ended;
      });
    }
  }
  ~Tricklers() override {
    stop = true;
    for (auto& thread : threads)
      thread.join();
  }
  bool all_cut_off() override {
    // A send fails only once the server has closed its end.
    return ended == static_cast<int>(threads.size());
  }

 private:
  std::atomic<bool> stop{false};
  std::atomic<int> ended{0};
  std::vector<std::thread> threads;
};

// Asks for a large body and never reads any of it.
class NonReaders : public HostileClients {
 public:
  explicit NonReaders(std::uint16_t port) {
    for (int index = 0; index < 3; ++index) {
      const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int small = 4096;
      ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      sockets.push_back(socket);
      send_all(socket, "GET /pet/v1/huge.mov HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\n\r\n");
    }
  }
  bool all_cut_off() override {
    for (const int socket : sockets)
      if (!hung_up(socket))
        return false;
    return true;
  }
};

// Fills every slot but one with silent connections, lets the well-behaved client take the last
// one, then knocks with more: those are closed at once, long before any deadline.
class BeyondTheCap : public HostileClients {
 public:
  explicit BeyondTheCap(std::uint16_t port) {
    for (std::size_t index = 0; index + 1 < kCap; ++index)
      sockets.push_back(connect_loopback(port));
  }
  bool all_cut_off() override {
    // The slots are held until the clients leave; the row closes them itself.
    return true;
  }
  void before_good_request(std::uint16_t port) override {
    // Accepted in the order they connected: the well-behaved one (already connected) holds the
    // last slot, so each of these is one too many.
    for (int index = 0; index < 3; ++index) {
      const int extra = connect_loopback(port);
      char byte = 0;
      EXPECT_EQ(::recv(extra, &byte, 1, 0), 0) << "errno " << errno;
      ::close(extra);
    }
  }
};

struct HostileCase {
  const char* name;
  std::chrono::milliseconds head_deadline;
  std::chrono::milliseconds send_stall;
  std::function<std::unique_ptr<HostileClients>(std::uint16_t port)> start;
};

void PrintTo(const HostileCase& item, std::ostream* out) {
  *out << item.name;
}

class AnimationServerHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(AnimationServerHostile, a_well_behaved_client_is_served_and_every_descriptor_comes_back) {
  const auto& param = GetParam();
  ScratchFolder store;
  const std::string clip = patterned_bytes(1000);
  write_bytes(store.path() / "pet" / "v1" / "clip.mov", clip);
  {
    // Far more than the socket buffers on both sides hold; sparse, so it costs no disk.
    write_bytes(store.path() / "pet" / "v1" / "huge.mov", "");
    const int huge = ::open((store.path() / "pet" / "v1" / "huge.mov").c_str(), O_WRONLY);
    ASSERT_EQ(::ftruncate(huge, 256 << 20), 0);
    ::close(huge);
  }
  auto started = start_pet_animation_server(store.path(), {.port = 0,
                                                           .max_connections = kCap,
                                                           .head_deadline = param.head_deadline,
                                                           .send_stall = param.send_stall});
  ASSERT_TRUE(started.ok()) << started.error();
  const std::uint16_t port = *started;
  const std::string expected = whole_clip(clip);
  const int baseline = open_descriptor_count();

  auto hostile = param.start(port);
  const int good = connect_loopback(port);
  hostile->before_good_request(port);
  send_all(good, clip_request(port));
  EXPECT_EQ(read_until_closed(good), expected);
  ::close(good);

  EXPECT_TRUE(eventually([&] { return hostile->all_cut_off(); }, 30s))
      << "the server still holds a hostile connection";
  for (const int socket : hostile->sockets)
    ::close(socket);
  hostile.reset();
  EXPECT_TRUE(eventually([&] { return open_descriptor_count() <= baseline; }, 30s))
      << open_descriptor_count() << " descriptors open, " << baseline << " before";
  // And it serves on afterwards.
  EXPECT_EQ(send_request(port, clip_request(port)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Clients, AnimationServerHostile,
    testing::Values(
        // The long deadlines of the other rows make sure only the one under test can end them.
        HostileCase{"slow_trickle", 500ms, 60s,
                    [](std::uint16_t port) { return std::make_unique<Tricklers>(port); }},
        HostileCase{"stops_reading_mid_body", 60s, 500ms,
                    [](std::uint16_t port) { return std::make_unique<NonReaders>(port); }},
        HostileCase{"more_connections_than_the_cap", 60s, 60s,
                    [](std::uint16_t port) { return std::make_unique<BeyondTheCap>(port); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace purrlo::animation
