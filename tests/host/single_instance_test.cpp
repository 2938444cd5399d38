#include "app/single_instance.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace purrlo::app {
namespace {

// A port nobody listens on right now, picked by the kernel.
std::uint16_t free_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

void connect_silently(std::uint16_t port) {
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(client);
}

bool wait_until(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(SingleInstance, only_one_listener_can_claim_the_port) {
  const auto port = free_port();
  auto first = SingleInstanceListener::claim(port);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = SingleInstanceListener::claim(port);
  EXPECT_FALSE(second.ok());
}

TEST(SingleInstance, every_connection_knocks_once_whatever_it_sends) {
  const auto port = free_port();
  auto listener = SingleInstanceListener::claim(port);
  ASSERT_TRUE(listener.ok());
  auto knocks = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(listener->start([knocks] { (*knocks)++; }).ok());
  knock_on_running_instance(port);
  ASSERT_TRUE(wait_until([&] { return *knocks == 1; }));
  connect_silently(port);  // sends nothing at all
  ASSERT_TRUE(wait_until([&] { return *knocks == 2; }));
}

TEST(SingleInstance, knocking_where_nobody_listens_is_harmless) {
  knock_on_running_instance(free_port());
}

}  // namespace
}  // namespace purrlo::app
