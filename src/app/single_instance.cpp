#include "app/single_instance.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "util/files.h"

namespace purrlo::app {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

util::Result<SingleInstanceListener> SingleInstanceListener::claim(std::uint16_t port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0)
    return util::fail(util::system_error_text(errno));
  // Lets a restart bind while old connections linger in TIME_WAIT; a live listener still refuses.
  const int enable = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
  const auto address = loopback(port);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    const int error = errno;
    ::close(listener);
    return util::fail(util::system_error_text(error));
  }
  return SingleInstanceListener(listener);
}

SingleInstanceListener::SingleInstanceListener(SingleInstanceListener&& other) noexcept
    : socket_(other.socket_) {
  other.socket_ = -1;
}

SingleInstanceListener::~SingleInstanceListener() {
  if (socket_ >= 0)
    ::close(socket_);
}

util::Status SingleInstanceListener::start(std::function<void()> on_knock) {
  const int listener = socket_;
  socket_ = -1;  // the thread owns it now, for the rest of the process
  try {
    std::thread([listener, on_knock = std::move(on_knock)] {
      while (true) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
          if (errno == EBADF || errno == EINVAL)
            return;
          continue;
        }
        on_knock();
        ::close(connection);
      }
    }).detach();
  } catch (const std::system_error&) {
    ::close(listener);
    return util::fail("failed to spawn thread");
  }
  return {};
}

void knock_on_running_instance(std::uint16_t port) {
  const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0)
    return;
  const auto address = loopback(port);
  if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    (void)!::send(connection, "show", 4, MSG_NOSIGNAL);
  ::close(connection);
}

}  // namespace purrlo::app
