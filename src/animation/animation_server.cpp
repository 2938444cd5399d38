#include "animation/animation_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include <array>
#include <cerrno>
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
#include "util/file_descriptor.h"
#include "util/files.h"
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

// Reads a connection line by line through one fixed buffer.
class LineReader {
 public:
  explicit LineReader(int descriptor) : descriptor_(descriptor) {}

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
          return errno_error();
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
  std::array<char, kReadBufferBytes> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t head_bytes_ = 0;
};

util::Status send_all(int socket, std::string_view bytes, int flags = 0) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      return errno_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Copies `length` bytes from `offset` with plain reads, for systems or files without sendfile.
util::Status copy_with_reads(int file, int socket, std::uint64_t offset, std::uint64_t length) {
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
            send_all(socket, std::string_view(chunk.data(), static_cast<std::size_t>(count)));
        !sent)
      return sent;
    offset += static_cast<std::uint64_t>(count);
    length -= static_cast<std::uint64_t>(count);
  }
  return {};
}

// Streams exactly the planned bytes, never more, in bounded chunks.
util::Status send_body(int file, int socket, std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
  auto position = static_cast<off_t>(offset);
  while (length > 0) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kBodyChunkBytes));
    const ssize_t sent = ::sendfile(socket, file, &position, wanted);
    if (sent < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EINVAL || errno == ENOSYS)
        return copy_with_reads(file, socket, static_cast<std::uint64_t>(position), length);
      return errno_error();
    }
    if (sent == 0)
      return {};  // the file shrank since its size was read
    length -= static_cast<std::uint64_t>(sent);
  }
  return {};
#else
  return copy_with_reads(file, socket, offset, length);
#endif
}

void set_read_timeout(int socket, std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0)
    return;
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

bool out_of_resources(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
         error_number == ENOMEM;
}

// Every accepted connection gets a thread of its own at once; nothing ever queues behind a busy
// connection and there is no cap. A thread whose connection has ended waits a while for the next
// one before it ends, because creating a thread costs far more than serving a 40 KB frame.
class ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
 public:
  explicit ConnectionThreads(std::filesystem::path root) : root_(std::move(root)) {}

  // Answers false when no thread could take the connection; the caller still owns it then.
  bool serve(int socket) {
    {
      std::lock_guard guard(lock_);
      if (idle_ > handoff_.size()) {
        handoff_.push_back(socket);
        wake_.notify_one();
        return true;
      }
    }
    return start_thread(socket);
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
      (void)serve_pet_animation(socket, root);
      std::unique_lock guard(lock_);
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
  std::mutex lock_;  // guards idle_ and handoff_
  std::condition_variable wake_;
  std::size_t idle_ = 0;     // threads waiting for a connection
  std::deque<int> handoff_;  // accepted connections promised to waiting threads
};

[[noreturn]] void accept_forever(FileDescriptor listener, std::filesystem::path root,
                                 std::chrono::milliseconds read_timeout) {
  // sendfile() to a peer that hung up raises SIGPIPE, which would end the whole process. Blocked
  // here, and so in every connection thread started from here, it only stays pending on that
  // thread; the failed call reports EPIPE instead.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  const auto threads = std::make_shared<ConnectionThreads>(std::move(root));
  while (true) {
    const int connection = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // Give the system a moment to free descriptors instead of spinning on the same failure.
      if (out_of_resources(errno))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    set_read_timeout(connection, read_timeout);
    if (!threads->serve(connection)) {
      // No thread for this client: drop it, and keep listening for the next.
      ::close(connection);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return errno_error();
  if (::listen(listener.get(), SOMAXCONN) != 0)
    return errno_error();
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return errno_error();
  const std::uint16_t port = ntohs(address.sin_port);
  try {
    std::thread(accept_forever, std::move(listener), std::move(root), options.read_timeout)
        .detach();
  } catch (const std::system_error& error) {
    return util::fail(error.what());
  }
  return port;
}

util::Status serve_pet_animation(int connection, const std::filesystem::path& root) {
  const FileDescriptor socket(connection);
  LineReader reader(connection);

  std::string request_line;
  if (auto read = reader.read_line(request_line); !read)
    return read;
  if (!util::is_valid_utf8(request_line))
    return util::fail("request line is not UTF-8");
  const RequestLine request = parse_request_line(request_line);
  const auto segments = accepted_segments(request.method, request.target);
  if (!segments)
    return send_all(connection, kNotFoundResponse);

  std::optional<RequestedRange> range;
  std::string header;
  while (true) {
    if (auto read = reader.read_line(header); !read)
      return read;
    if (header.empty() || header == "\r\n")
      break;
    if (!util::is_valid_utf8(header))
      return util::fail("header line is not UTF-8");
    if (is_range_line(header))
      range = parse_range_line(header);
  }

  std::string path = root.native();
  for (const auto segment : *segments) {
    path += '/';
    path += segment;
  }
  // Non-blocking, so a stray pipe in the store cannot hang the thread in open().
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file)
    return send_all(connection, kNotFoundResponse);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0)
    return errno_error();
  // A folder opens but cannot be read; answer it like a missing file rather than with a broken
  // body.
  if (!S_ISREG(status.st_mode))
    return send_all(connection, kNotFoundResponse);

  const ResponsePlan plan = plan_response(static_cast<std::uint64_t>(status.st_size), range);
  const std::string head =
      response_head(plan, content_type_for(strip_leading_slashes(request.target)));
  const bool has_body = request.method == "GET" && plan.length > 0;
  if (auto sent = send_all(connection, head, has_body ? MSG_MORE : 0); !sent)
    return sent;
  if (!has_body)
    return {};
  return send_body(file.get(), connection, plan.start, plan.length);
}

}  // namespace purrlo::animation
