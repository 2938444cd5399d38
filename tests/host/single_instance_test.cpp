#include "app/single_instance.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_servers.h"
#include "util/accept_backoff.h"

namespace purrlo::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::uint16_t free_port() {
  return testing_support::unused_loopback_port();
}

bool wait_until(const std::function<bool()>& condition) {
  const auto until = Clock::now() + 20s;
  while (!condition()) {
    if (Clock::now() > until)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A private scratch folder for the rendezvous socket.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::string pattern = "/tmp/purrlo-instance-test-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~PrivateFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

int connect_tcp(std::uint16_t port) {
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return client;
}

int connect_unix(const std::filesystem::path& path) {
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return client;
}

// Sends `bytes`, optionally ends the stream, and waits until the listener closes its end: then
// it has made up its mind about this connection.
void say_and_wait_for_close(int client, std::string_view bytes, bool end_stream) {
  if (!bytes.empty()) {
    ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  if (end_stream)
    ::shutdown(client, SHUT_WR);
  const timeval limit{20, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte = 0;
  const ssize_t received = ::recv(client, &byte, 1, 0);
  EXPECT_LE(received, 0);
  if (received < 0) {
    EXPECT_TRUE(errno != EAGAIN && errno != EWOULDBLOCK) << "the listener kept the connection open";
  }
  ::close(client);
}

struct Running {
  std::uint16_t port = 0;
  PrivateFolder folder;
  std::filesystem::path rendezvous;
  std::shared_ptr<std::atomic<int>> shows = std::make_shared<std::atomic<int>>(0);
};

std::unique_ptr<Running> start_listener(SingleInstanceOptions options = {}) {
  auto running = std::make_unique<Running>();
  running->port = free_port();
  running->rendezvous = running->folder.path() / "instance.sock";
  options.port = running->port;
  options.rendezvous = running->rendezvous;
  auto listener = SingleInstanceListener::claim(std::move(options));
  EXPECT_TRUE(listener.ok()) << listener.error();
  if (!listener)
    return nullptr;
  auto shows = running->shows;
  EXPECT_TRUE(listener->start([shows] { ++*shows; }).ok());
  return running;
}

TEST(SingleInstance, only_one_listener_can_claim_the_port) {
  const auto port = free_port();
  PrivateFolder folder;
  auto first = SingleInstanceListener::claim({.port = port, .rendezvous = folder.path() / "a"});
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = SingleInstanceListener::claim({.port = port, .rendezvous = folder.path() / "b"});
  EXPECT_FALSE(second.ok());
}

// A listening socket on the loopback port, as another user's pet or any program would hold it.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port)
      : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(socket_, 4), 0);
  }
  ~PortHolder() { ::close(socket_); }

 private:
  int socket_;
};

TEST(SingleInstance, the_lock_file_is_the_lock_whoever_holds_the_port) {
  const auto port = free_port();
  const PortHolder stranger(port);
  PrivateFolder folder;
  const auto lock = folder.path() / "instance.lock";
  const auto rendezvous = folder.path() / "instance.sock";
  auto first = std::make_unique<util::Result<SingleInstanceListener>>(
      SingleInstanceListener::claim({.lock = lock, .port = port, .rendezvous = rendezvous}));
  ASSERT_TRUE(first->ok()) << first->error();
  struct stat status {};
  ASSERT_EQ(::lstat(lock.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_mode & 077, 0u);
  auto shows = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE((*first)->start([shows] { ++*shows; }).ok());
  // Without the port the copy is still called forward by this user's next start.
  knock_on_running_instance(rendezvous);
  EXPECT_TRUE(wait_until([&] { return *shows == 1; }));

  // Another copy of the same user is refused, with the port free or not.
  EXPECT_FALSE(SingleInstanceListener::claim({.lock = lock, .port = port}).ok());
  EXPECT_FALSE(SingleInstanceListener::claim({.lock = lock, .port = free_port()}).ok());
}

TEST(SingleInstance, each_user_has_a_lock_of_their_own) {
  const auto port = free_port();
  PrivateFolder first_user, second_user;
  auto first =
      SingleInstanceListener::claim({.lock = first_user.path() / "instance.lock", .port = port});
  ASSERT_TRUE(first.ok()) << first.error();
  // The first holds the port as well; the second user's pet runs all the same.
  auto second =
      SingleInstanceListener::claim({.lock = second_user.path() / "instance.lock", .port = port});
  ASSERT_TRUE(second.ok()) << second.error();
}

TEST(SingleInstance, the_lock_is_free_again_once_its_holder_is_gone) {
  PrivateFolder folder;
  const auto lock = folder.path() / "instance.lock";
  {
    auto held = SingleInstanceListener::claim({.lock = lock, .port = free_port()});
    ASSERT_TRUE(held.ok()) << held.error();
  }
  // The file stays behind, as after a crash; only a live holder counts.
  ASSERT_TRUE(std::filesystem::exists(lock));
  EXPECT_TRUE(SingleInstanceListener::claim({.lock = lock, .port = free_port()}).ok());
}

TEST(SingleInstance, a_second_start_brings_the_first_forward) {
  auto running = start_listener();
  ASSERT_TRUE(running);
  knock_on_running_instance(running->rendezvous);
  EXPECT_TRUE(wait_until([&] { return *running->shows == 1; }));
}

TEST(SingleInstance, the_rendezvous_is_closed_to_group_and_others) {
  auto running = start_listener();
  ASSERT_TRUE(running);
  struct stat status {};
  ASSERT_EQ(::lstat(running->rendezvous.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 077, 0u);
}

TEST(SingleInstance, a_stale_rendezvous_of_a_dead_copy_is_replaced) {
  PrivateFolder folder;
  const auto path = folder.path() / "instance.sock";
  {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // the file stays behind, as after a crash
  }
  auto listener = SingleInstanceListener::claim({.port = free_port(), .rendezvous = path});
  ASSERT_TRUE(listener.ok());
  auto shows = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(listener->start([shows] { ++*shows; }).ok());
  knock_on_running_instance(path);
  EXPECT_TRUE(wait_until([&] { return *shows == 1; }));
}

struct SaidCase {
  const char* name;
  bool on_rendezvous;  // else on the TCP port
  std::string bytes;
  bool end_stream;
  int shows;
};

void PrintTo(const SaidCase& item, std::ostream* out) {
  *out << item.name;
}

class SingleInstanceHello : public testing::TestWithParam<SaidCase> {};

TEST_P(SingleInstanceHello, only_the_exact_hello_on_the_rendezvous_shows_the_pet) {
  const auto& param = GetParam();
  auto running = start_listener({.hello_deadline = 200ms, .knock_interval = 0ms});
  ASSERT_TRUE(running);
  const int client =
      param.on_rendezvous ? connect_unix(running->rendezvous) : connect_tcp(running->port);
  say_and_wait_for_close(client, param.bytes, param.end_stream);
  // A real knock after it: the listener handles connections one by one, so once that one shows,
  // the case above has been decided.
  knock_on_running_instance(running->rendezvous);
  ASSERT_TRUE(wait_until([&] { return *running->shows >= param.shows + 1; }));
  EXPECT_EQ(*running->shows, param.shows + 1);
}

const std::string kHttpRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1:47843\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(Said, SingleInstanceHello,
                         testing::Values(SaidCase{"hello", true, "show", true, 1},
                                         SaidCase{"nothing", true, "", true, 0},
                                         SaidCase{"http_request", true, kHttpRequest, true, 0},
                                         SaidCase{"hello_with_newline", true, "show\n", true, 0},
                                         SaidCase{"part_of_the_hello", true, "sho", true, 0},
                                         SaidCase{"hello_twice", true, "showshow", true, 0},
                                         SaidCase{"hello_but_never_done", true, "show", false, 0},
                                         SaidCase{"silent_and_never_done", true, "", false, 0},
                                         SaidCase{"hello_on_the_port", false, "show", true, 0},
                                         SaidCase{"http_request_on_the_port", false, kHttpRequest,
                                                  true, 0},
                                         SaidCase{"nothing_on_the_port", false, "", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SingleInstance, a_flood_of_knocks_shows_the_pet_once_per_interval) {
  auto now = std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count());
  auto running = start_listener({.knock_interval = 1000ms, .now = [now] {
                                   return Clock::time_point(Clock::duration(now->load()));
                                 }});
  ASSERT_TRUE(running);
  for (int knock = 0; knock < 30; ++knock)
    knock_on_running_instance(running->rendezvous);
  // Once the interval has passed, one more knock gets through, and with it every earlier knock
  // has been decided.
  *now += std::chrono::duration_cast<Clock::duration>(1000ms).count();
  knock_on_running_instance(running->rendezvous);
  ASSERT_TRUE(wait_until([&] { return *running->shows >= 2; }));
  EXPECT_EQ(*running->shows, 2);
}

TEST(SingleInstance, another_user_who_reaches_the_rendezvous_is_not_heard) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to knock as another user";
  auto running = start_listener({.knock_interval = 0ms});
  ASSERT_TRUE(running);
  // Open the way on purpose, so that only the listener's own check of the peer stands.
  ASSERT_EQ(::chmod(running->folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(running->rendezvous.c_str(), 0666), 0);
  // Everything the child needs is ready before the fork: it only makes system calls.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, running->rendezvous.c_str());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(2);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ::_exit(3);
    (void)!::send(socket, "show", 4, MSG_NOSIGNAL);
    ::close(socket);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the other user did not get through";
  knock_on_running_instance(running->rendezvous);
  ASSERT_TRUE(wait_until([&] { return *running->shows >= 1; }));
  EXPECT_EQ(*running->shows, 1);
}

TEST(SingleInstance, knocking_where_nobody_listens_is_harmless) {
  PrivateFolder folder;
  knock_on_running_instance(folder.path() / "nobody.sock");
}

// Out of descriptors, the pending connection stays queued and every accept fails at once: the
// listener must pause between attempts, longer and longer, instead of spinning.
TEST(SingleInstance, running_out_of_descriptors_backs_off_instead_of_spinning) {
  struct Record {
    std::mutex lock;
    int failures_left = 6;
    int accepts = 0;
    std::vector<std::chrono::milliseconds> pauses;
  };
  auto record = std::make_shared<Record>();
  auto running = start_listener({
      .accept =
          [record](int listener) {
            std::lock_guard guard(record->lock);
            ++record->accepts;
            if (record->failures_left > 0) {
              --record->failures_left;
              errno = EMFILE;
              return -1;
            }
            return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          },
      .pause =
          [record](std::chrono::milliseconds delay) {
            std::lock_guard guard(record->lock);
            record->pauses.push_back(delay);
          },
  });
  ASSERT_TRUE(running);
  knock_on_running_instance(running->rendezvous);
  ASSERT_TRUE(wait_until([&] { return *running->shows == 1; }));
  std::lock_guard guard(record->lock);
  EXPECT_EQ(record->accepts, 7);
  ASSERT_EQ(record->pauses.size(), 6u) << "a failed accept was retried without a pause";
  EXPECT_GE(record->pauses.front(), 10ms);
  for (std::size_t index = 1; index < record->pauses.size(); ++index)
    EXPECT_GT(record->pauses[index], record->pauses[index - 1]);
}

struct BackoffCase {
  const char* name;
  std::vector<int> errors;  // 0: a successful accept
  std::vector<int> pauses_ms;
};

void PrintTo(const BackoffCase& item, std::ostream* out) {
  *out << item.name;
}

class AcceptBackoffTable : public testing::TestWithParam<BackoffCase> {};

TEST_P(AcceptBackoffTable, pauses_grow_while_resources_are_out_and_reset_after_success) {
  util::AcceptBackoff backoff;
  std::vector<int> pauses;
  for (const int error : GetParam().errors) {
    if (error == 0) {
      backoff.after_success();
      continue;
    }
    pauses.push_back(static_cast<int>(backoff.after_failure(error).count()));
  }
  EXPECT_EQ(pauses, GetParam().pauses_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, AcceptBackoffTable,
    testing::Values(BackoffCase{"descriptors_out", {EMFILE, EMFILE, EMFILE}, {10, 20, 40}},
                    BackoffCase{"capped",
                                {ENFILE, ENFILE, ENFILE, ENFILE, ENFILE, ENFILE, ENFILE, ENFILE},
                                {10, 20, 40, 80, 160, 320, 640, 1000}},
                    BackoffCase{"memory", {ENOBUFS, ENOMEM}, {10, 20}},
                    BackoffCase{"reset_by_success", {EMFILE, EMFILE, 0, EMFILE}, {10, 20, 10}},
                    BackoffCase{"one_connection_failed", {ECONNABORTED, EINTR, EPROTO}, {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

class KnockLimiterTable
    : public testing::TestWithParam<std::pair<std::vector<int>, std::vector<bool>>> {};

TEST_P(KnockLimiterTable, lets_one_knock_through_per_interval) {
  KnockLimiter limiter(1000ms);
  const Clock::time_point start{};
  std::vector<bool> allowed;
  for (const int at : GetParam().first)
    allowed.push_back(limiter.allow(start + std::chrono::milliseconds(at)));
  EXPECT_EQ(allowed, GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Times, KnockLimiterTable,
    testing::Values(std::pair{std::vector{0}, std::vector{true}},
                    std::pair{std::vector{0, 0, 1, 999}, std::vector{true, false, false, false}},
                    std::pair{std::vector{0, 1000, 1500, 2000},
                              std::vector{true, true, false, true}},
                    // A refused knock does not push the next allowed one further away.
                    std::pair{std::vector{0, 900, 1000}, std::vector{true, false, true}}));

TEST(SingleInstanceRendezvous, lies_in_a_private_runtime_folder_or_a_private_one_of_its_own) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  PrivateFolder runtime;
  const auto fallback =
      std::filesystem::path("/tmp") / ("purrlo-" + std::to_string(::geteuid())) / "instance.sock";

  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto private_runtime = user_rendezvous_path();
  ASSERT_TRUE(private_runtime.ok()) << private_runtime.error();
  EXPECT_EQ(*private_runtime, runtime.path() / "purrlo-instance.sock");
  auto private_lock = user_lock_path();
  ASSERT_TRUE(private_lock.ok()) << private_lock.error();
  EXPECT_EQ(*private_lock, runtime.path() / "purrlo-instance.lock");

  ::chmod(runtime.path().c_str(), 0755);  // readable by others: not trusted
  auto open_runtime = user_rendezvous_path();
  ASSERT_TRUE(open_runtime.ok()) << open_runtime.error();
  EXPECT_EQ(*open_runtime, fallback);

  ::unsetenv("XDG_RUNTIME_DIR");
  auto no_runtime = user_rendezvous_path();
  ASSERT_TRUE(no_runtime.ok()) << no_runtime.error();
  EXPECT_EQ(*no_runtime, fallback);
  auto fallback_lock = user_lock_path();
  ASSERT_TRUE(fallback_lock.ok()) << fallback_lock.error();
  EXPECT_EQ(*fallback_lock, fallback.parent_path() / "instance.lock");
  struct stat status {};
  ASSERT_EQ(::lstat(fallback.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  if (previous)
    ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
}

}  // namespace
}  // namespace purrlo::app
