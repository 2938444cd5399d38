#include "animation/animation_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "animation/animation_http.h"
#include "animation/pack_store.h"
#include "util/file_descriptor.h"
#include "util/files.h"
#include "util/open_beneath.h"
#include "util/utf8.h"

namespace purrlo::animation {

namespace {

using util::FileDescriptor;

// Requests are tiny (a line and a few headers); anything past this is not a web view talking, and
// reading it on would only grow memory.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kReadBufferBytes = 8192;
constexpr std::size_t kBodyChunkBytes = 256 * 1024;
// Serving needs a few dozen KB of stack; the margin covers sanitizer builds.
constexpr std::size_t kConnectionStackBytes = 512 * 1024;
constexpr auto kIdleThreadLinger = std::chrono::seconds(10);

util::Error errno_error() {
  return util::fail(util::system_error_text(errno));
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up so poll() never wakes just before it.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits until `socket` is ready for `events`; false when `deadline` passed first.
util::Result<bool> wait_ready(int socket, short events, Clock::time_point deadline) {
  while (true) {
    pollfd entry{socket, events, 0};
    const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return errno_error();
    }
    if (ready > 0)
      return true;
    if (Clock::now() >= deadline)
      return false;
  }
}

// Reads a non-blocking connection line by line through one fixed buffer; the whole head must
// arrive before one deadline, however the client spreads its bytes.
class LineReader {
 public:
  LineReader(int descriptor, Clock::time_point deadline)
      : descriptor_(descriptor), deadline_(deadline) {}

  // Sets `line` to the next line, LF included; at the end of the stream to what is left, which
  // is empty once everything was read.
  util::Status read_line(std::string& line) {
    line.clear();
    while (true) {
      if (begin_ == end_) {
        const ssize_t count = ::read(descriptor_, buffer_.data(), buffer_.size());
        if (count < 0) {
          if (errno == EINTR)
            continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK)
            return errno_error();
          auto ready = wait_ready(descriptor_, POLLIN, deadline_);
          if (!ready)
            return std::move(ready).take_error();
          if (!*ready)
            return util::fail("request head too slow");
          continue;
        }
        if (count == 0)
          return {};
        begin_ = 0;
        end_ = static_cast<std::size_t>(count);
      }
      const char* start = buffer_.data() + begin_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
      const std::size_t taken =
          newline ? static_cast<std::size_t>(newline - start) + 1 : end_ - begin_;
      line.append(start, taken);
      begin_ += taken;
      head_bytes_ += taken;
      if (head_bytes_ > kMaxHeadBytes)
        return util::fail("request head too large");
      if (newline)
        return {};
    }
  }

 private:
  int descriptor_;
  Clock::time_point deadline_;
  std::array<char, kReadBufferBytes> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t head_bytes_ = 0;
};

// Writes to a non-blocking socket; each wait for room in it lasts at most the stall deadline.
class Sender {
 public:
  Sender(int socket, std::chrono::milliseconds stall) : socket_(socket), stall_(stall) {}

  int socket() const { return socket_; }
  bool stalled() const { return stalled_; }

  util::Status send_all(std::string_view bytes, int flags = 0) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
      if (sent < 0) {
        if (auto waited = wait_after_failed_write(); !waited)
          return waited;
        continue;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
  }

  // Called with errno of a failed write: waits for room when the socket was only full.
  util::Status wait_after_failed_write() {
    if (errno == EINTR)
      return {};
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return errno_error();
    auto ready = wait_ready(socket_, POLLOUT, Clock::now() + stall_);
    if (!ready)
      return std::move(ready).take_error();
    if (!*ready) {
      stalled_ = true;
      return util::fail("client stopped reading");
    }
    return {};
  }

 private:
  int socket_;
  std::chrono::milliseconds stall_;
  bool stalled_ = false;
};

// Copies `length` bytes from `offset` with plain reads, for systems or files without sendfile.
util::Status copy_with_reads(int file, Sender& sender, std::uint64_t offset, std::uint64_t length) {
  std::array<char, 64 * 1024> chunk;
  while (length > 0) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk.size()));
    const ssize_t count = ::pread(file, chunk.data(), wanted, static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return errno_error();
    }
    if (count == 0)
      return {};  // the file shrank since its size was read
    if (auto sent =
            sender.send_all(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
        !sent)
      return sent;
    offset += static_cast<std::uint64_t>(count);
    length -= static_cast<std::uint64_t>(count);
  }
  return {};
}

// Streams exactly the planned bytes, never more, in bounded chunks.
util::Status send_body(int file, Sender& sender, std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
  auto position = static_cast<off_t>(offset);
  while (length > 0) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kBodyChunkBytes));
    const ssize_t sent = ::sendfile(sender.socket(), file, &position, wanted);
    if (sent < 0) {
      if (errno == EINVAL || errno == ENOSYS)
        return copy_with_reads(file, sender, static_cast<std::uint64_t>(position), length);
      if (auto waited = sender.wait_after_failed_write(); !waited)
        return waited;
      continue;
    }
    if (sent == 0)
      return {};  // the file shrank since its size was read
    length -= static_cast<std::uint64_t>(sent);
  }
  return {};
#else
  return copy_with_reads(file, sender, offset, length);
#endif
}

// Makes the close send a reset: nothing queued for a client that stopped reading stays behind in
// the kernel, and the client learns at once that the connection is gone.
void reset_on_close(int socket) {
  const linger immediately{1, 0};
  (void)::setsockopt(socket, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
}

// One request on `connection`, which stays open for the caller to close.
util::Status answer_request(int connection, const std::filesystem::path& root,
                            const AnimationServerOptions& options) {
  LineReader reader(connection, Clock::now() + options.head_deadline);
  Sender sender(connection, options.send_stall);
  const auto outcome = [&]() -> util::Status {
    std::string request_line;
    if (auto read = reader.read_line(request_line); !read)
      return read;
    if (!util::is_valid_utf8(request_line))
      return util::fail("request line is not UTF-8");
    const RequestLine request = parse_request_line(request_line);
    const auto segments = accepted_segments(request.method, request.target);
    if (!segments || !is_installed_pack_file(*segments))
      return sender.send_all(kNotFoundResponse);

    std::optional<RequestedRange> range;
    bool loopback_host = false;
    bool other_host = false;
    std::string origin;
    std::string header;
    while (true) {
      if (auto read = reader.read_line(header); !read)
        return read;
      if (header.empty() || header == "\r\n")
        break;
      if (!util::is_valid_utf8(header))
        return util::fail("header line is not UTF-8");
      if (is_range_line(header)) {
        range = parse_range_line(header);
      } else if (const auto field = split_header_line(header)) {
        if (header_name_is(field->name, "host"))
          (is_loopback_host(field->value, options.port) ? loopback_host : other_host) = true;
        else if (header_name_is(field->name, "origin"))
          origin = field->value;
      }
    }
    // A website that points a name of its own at 127.0.0.1 arrives here under that name.
    if (!loopback_host || other_host)
      return sender.send_all(kNotFoundResponse);

    // No link in the store, wherever it points, is followed. Non-blocking, so a stray pipe in the
    // store cannot hang the thread in open().
    const auto file = util::open_beneath(root, *segments);
    if (!file)
      return sender.send_all(kNotFoundResponse);
    struct stat status {};
    if (::fstat(file->get(), &status) != 0)
      return errno_error();
    // A folder opens but cannot be read; answer it like a missing file rather than with a broken
    // body.
    if (!S_ISREG(status.st_mode))
      return sender.send_all(kNotFoundResponse);

    const ResponsePlan plan = plan_response(static_cast<std::uint64_t>(status.st_size), range);
    const std::string head = response_head(
        plan, content_type_for(strip_leading_slashes(request.target)), allowed_origin_for(origin));
    const bool has_body = request.method == "GET" && plan.length > 0;
    if (auto sent = sender.send_all(head, has_body ? MSG_MORE : 0); !sent)
      return sent;
    if (!has_body)
      return {};
    return send_body(file->get(), sender, plan.start, plan.length);
  }();
  if (sender.stalled())
    reset_on_close(connection);
  return outcome;
}

bool out_of_resources(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
         error_number == ENOMEM;
}

enum class Admission { serving, over_cap, no_thread };

// Every admitted connection gets a thread of its own at once; nothing ever queues behind a busy
// connection. At most `max_connections` are served together; the rest are turned away at the
// door. A thread whose connection has ended waits a while for the next one before it ends,
// because creating a thread costs far more than serving a 40 KB frame.
class ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
 public:
  ConnectionThreads(std::filesystem::path root, AnimationServerOptions options)
      : root_(std::move(root)), options_(options) {}

  // Unless it answers `serving`, the caller still owns the socket.
  Admission serve(int socket) {
    {
      std::lock_guard guard(lock_);
      if (active_ >= options_.max_connections)
        return Admission::over_cap;
      ++active_;
      if (idle_ > handoff_.size()) {
        handoff_.push_back(socket);
        wake_.notify_one();
        return Admission::serving;
      }
    }
    if (start_thread(socket))
      return Admission::serving;
    std::lock_guard guard(lock_);
    --active_;
    return Admission::no_thread;
  }

 private:
  struct Start {
    std::shared_ptr<ConnectionThreads> threads;
    int socket;
  };

  static void* thread_main(void* argument) {
    const std::unique_ptr<Start> start(static_cast<Start*>(argument));
    start->threads->serve_until_idle(start->socket);
    return nullptr;
  }

  bool start_thread(int socket) {
    auto start = std::make_unique<Start>(Start{shared_from_this(), socket});
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
      return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kConnectionStackBytes);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, thread_main, start.get()) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
      start.release();
    return started;
  }

  void serve_until_idle(int socket) {
    const std::filesystem::path root = root_;  // this thread's own copy
    while (true) {
      FileDescriptor connection(socket);
      (void)answer_request(connection.get(), root, options_);
      std::unique_lock guard(lock_);
      // The slot is free before the client sees the close, so a client that reconnects at once
      // is not turned away by its own previous connection.
      --active_;
      guard.unlock();
      connection = FileDescriptor();
      guard.lock();
      ++idle_;
      const bool handed =
          wake_.wait_for(guard, kIdleThreadLinger, [this] { return !handoff_.empty(); });
      --idle_;
      if (!handed)
        return;
      socket = handoff_.front();
      handoff_.pop_front();
    }
  }

  const std::filesystem::path root_;
  const AnimationServerOptions options_;
  std::mutex lock_;  // guards active_, idle_ and handoff_
  std::condition_variable wake_;
  std::size_t active_ = 0;   // connections admitted and not yet closed
  std::size_t idle_ = 0;     // threads waiting for a connection
  std::deque<int> handoff_;  // admitted connections promised to waiting threads
};

[[noreturn]] void accept_forever(FileDescriptor listener, std::filesystem::path root,
                                 AnimationServerOptions options) {
  // sendfile() to a peer that hung up raises SIGPIPE, which would end the whole process. Blocked
  // here, and so in every connection thread started from here, it only stays pending on that
  // thread; the failed call reports EPIPE instead.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  const auto threads = std::make_shared<ConnectionThreads>(std::move(root), options);
  while (true) {
    const int connection =
        ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      // Give the system a moment to free descriptors instead of spinning on the same failure.
      if (out_of_resources(errno))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const Admission admission = threads->serve(connection);
    if (admission == Admission::serving)
      continue;
    ::close(connection);
    // No thread for this client: keep listening for the next, after a breath.
    if (admission == Admission::no_thread)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

util::Result<std::uint16_t> start_pet_animation_server(std::filesystem::path root,
                                                       AnimationServerOptions options) {
  FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener)
    return errno_error();
  // Lets a restarted pet bind while old connections linger in TIME_WAIT; a live listener still
  // keeps the port to itself.
  const int reuse = 1;
  (void)::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE || !options.free_port_when_taken || options.port == 0)
      return errno_error();
    address.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return errno_error();
  }
  if (::listen(listener.get(), SOMAXCONN) != 0)
    return errno_error();
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return errno_error();
  options.port = ntohs(address.sin_port);
  try {
    std::thread(accept_forever, std::move(listener), std::move(root), options).detach();
  } catch (const std::system_error& error) {
    return util::fail(error.what());
  }
  return options.port;
}

util::Status serve_pet_animation(int connection, const std::filesystem::path& root,
                                 const AnimationServerOptions& options) {
  const FileDescriptor socket(connection);
  return answer_request(connection, root, options);
}

}  // namespace purrlo::animation
