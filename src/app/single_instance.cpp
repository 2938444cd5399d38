#include "app/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "util/accept_backoff.h"
#include "util/file_descriptor.h"
#include "util/files.h"

namespace purrlo::app {

namespace {

using Clock = std::chrono::steady_clock;
using util::FileDescriptor;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

util::Result<sockaddr_un> unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path)
    return util::fail("rendezvous path too long");
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// A folder only this user can enter: a real folder (not a link), owned by the user, closed to
// group and others.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat status {};
  return folder.is_absolute() && ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

bool peer_is_this_user(int connection) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
         peer.uid == ::geteuid();
}

// Whether the peer says exactly the hello and ends its stream before the deadline.
bool heard_hello(int connection, std::chrono::milliseconds deadline_after) {
  const auto deadline = Clock::now() + deadline_after;
  std::string heard;
  char buffer[16];
  while (true) {
    const ssize_t count = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count == 0)
      return heard == kShowHello;
    if (count > 0) {
      heard.append(buffer, static_cast<std::size_t>(count));
      if (heard.size() > kShowHello.size())
        return false;
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return false;
    pollfd entry{connection, POLLIN, 0};
    (void)::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
  }
}

// The file `name` ("instance.sock", "instance.lock") in this user's private folder: the runtime
// folder when it is private ("purrlo-" before the name there), else /tmp/purrlo-<uid>.
util::Result<std::filesystem::path> user_private_file(std::string_view name) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::filesystem::path folder(runtime);
    if (is_private_folder(folder))
      return folder / ("purrlo-" + std::string(name));
  }
  const std::filesystem::path folder =
      std::filesystem::path("/tmp") / ("purrlo-" + std::to_string(::geteuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return util::fail(util::system_error_text(errno));
  // Someone else may have made it first, to listen in our place: then it is not used.
  if (!is_private_folder(folder))
    return util::fail("private folder is not private");
  return folder / std::string(name);
}

util::Result<FileDescriptor> take_lock(const std::filesystem::path& path) {
  FileDescriptor lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock)
    return util::fail(util::system_error_text(errno));
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR)
      return util::fail(util::system_error_text(errno));
  }
  return lock;
}

}  // namespace

util::Result<std::filesystem::path> user_rendezvous_path() {
  return user_private_file("instance.sock");
}

util::Result<std::filesystem::path> user_lock_path() {
  return user_private_file("instance.lock");
}

namespace {

// The loopback port, or nothing when someone holds it.
util::Result<FileDescriptor> bind_port(std::uint16_t port) {
  FileDescriptor port_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!port_socket)
    return util::fail(util::system_error_text(errno));
  // Lets a restart bind while old connections linger in TIME_WAIT; a live listener still refuses.
  const int enable = 1;
  ::setsockopt(port_socket.get(), SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
  const auto address = loopback(port);
  if (::bind(port_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(port_socket.get(), 16) != 0)
    return util::fail(util::system_error_text(errno));
  return port_socket;
}

}  // namespace

bool KnockLimiter::allow(Clock::time_point now) {
  if (any_ && now - last_ < interval_)
    return false;
  any_ = true;
  last_ = now;
  return true;
}

util::Result<SingleInstanceListener> SingleInstanceListener::claim(SingleInstanceOptions options) {
  FileDescriptor lock;
  if (!options.lock.empty()) {
    auto taken = take_lock(options.lock);
    if (!taken)
      return std::move(taken).take_error();
    lock = std::move(taken).value();
  }
  auto port = bind_port(options.port);
  if (!port && !lock)
    return std::move(port).take_error();
  FileDescriptor port_socket = port ? std::move(port).value() : FileDescriptor{};

  // Without a rendezvous the copy still holds the lock; a second start then only exits.
  FileDescriptor rendezvous_socket;
  if (!options.rendezvous.empty()) {
    if (auto rendezvous_address = unix_address(options.rendezvous)) {
      struct stat status {};
      if (::lstat(options.rendezvous.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
        ::unlink(options.rendezvous.c_str());
      FileDescriptor candidate(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (candidate &&
          ::bind(candidate.get(), reinterpret_cast<const sockaddr*>(&*rendezvous_address),
                 sizeof *rendezvous_address) == 0 &&
          ::chmod(options.rendezvous.c_str(), 0600) == 0 && ::listen(candidate.get(), 16) == 0)
        rendezvous_socket = std::move(candidate);
    }
  }
  return SingleInstanceListener(std::move(lock), std::move(port_socket),
                                std::move(rendezvous_socket), std::move(options));
}

SingleInstanceListener::SingleInstanceListener(FileDescriptor lock, FileDescriptor port_socket,
                                               FileDescriptor rendezvous_socket,
                                               SingleInstanceOptions options)
    : lock_(std::move(lock)),
      port_socket_(std::move(port_socket)),
      rendezvous_socket_(std::move(rendezvous_socket)),
      options_(std::move(options)) {
  if (!options_.now)
    options_.now = [] { return Clock::now(); };
  if (!options_.accept)
    options_.accept = [](int listener) {
      return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    };
  if (!options_.pause)
    options_.pause = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
}

util::Status SingleInstanceListener::start(std::function<void()> on_knock) {
  try {
    // The thread owns both sockets now, for the rest of the process.
    std::thread([port = std::move(port_socket_), rendezvous = std::move(rendezvous_socket_),
                 options = options_, on_knock = std::move(on_knock)] {
      pollfd listeners[2] = {};
      nfds_t count = 0;
      for (const auto* socket : {&port, &rendezvous})
        if (*socket)
          listeners[count++] = {socket->get(), POLLIN, 0};
      if (count == 0)
        return;
      util::AcceptBackoff backoff;
      KnockLimiter limiter(options.knock_interval);
      while (true) {
        if (::poll(listeners, count, -1) < 0) {
          if (errno == EINTR)
            continue;
          return;
        }
        for (nfds_t index = 0; index < count; ++index) {
          if (listeners[index].revents == 0)
            continue;
          const int connection = options.accept(listeners[index].fd);
          if (connection < 0) {
            if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK)
              return;
            if (const auto delay = backoff.after_failure(errno); delay.count() > 0)
              options.pause(delay);
            continue;
          }
          backoff.after_success();
          const FileDescriptor owned(connection);
          // The TCP port only holds the lock: what arrives there is closed unheard.
          if (listeners[index].fd != rendezvous.get())
            continue;
          if (heard_hello(connection, options.hello_deadline) && peer_is_this_user(connection) &&
              limiter.allow(options.now()))
            on_knock();
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    return util::fail("failed to spawn thread");
  }
  return {};
}

void knock_on_running_instance(const std::filesystem::path& rendezvous) {
  const auto address = unix_address(rendezvous);
  if (!address)
    return;
  const FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection)
    return;
  // A Unix connect waits while the listener's queue is full; this bounds that wait.
  const timeval limit{2, 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) ==
      0)
    (void)!::send(connection.get(), kShowHello.data(), kShowHello.size(), MSG_NOSIGNAL);
}

}  // namespace purrlo::app
