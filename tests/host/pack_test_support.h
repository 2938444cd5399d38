#pragma once

// Fixtures for the pack download and install tests: ZIP archives built with libzip, SHA-256 texts,
// and an archive host on the loopback that honours or mangles byte ranges on request.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <set>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "animation_test_support.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "login_tokens.h"
#include "loopback_servers.h"
#include "platform/fake/fake_toolkit.h"

namespace purrlo::animation::testing_support {

struct ZipEntry {
  std::string name;
  std::string data;
  bool symlink = false;
  bool deflate = false;  // compressed instead of stored
};

inline std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  ScratchFolder scratch;
  const auto file = scratch.path() / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr)
    throw std::runtime_error("zip_open failed");
  for (const auto& entry : entries) {
    zip_int64_t index = -1;
    if (entry.name.ends_with('/')) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // Frames are stored: compressing PNG data gains nothing.
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                               entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, entry.deflate ? 9 : 0);
    }
    if (index < 0)
      throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(archive));
    if (entry.symlink)
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                       ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
  }
  if (zip_close(archive) != 0)
    throw std::runtime_error("zip_close failed");
  return read_bytes(file);
}

inline std::string frame_name(int index) {
  return fmt::format("{:04}.png", index);
}

// A frame whose bytes name its action, index and pack, so mixed packs show.
inline std::string frame_bytes(std::string_view action, int index, std::string_view pack) {
  return fmt::format("\x89PNG {} {} {} ", action, index, pack) + std::string(200, 'x');
}

inline std::vector<ZipEntry> action_frames(std::string_view action, std::string_view pack,
                                           int count = 124, std::string_view folder = "frames") {
  std::vector<ZipEntry> entries;
  for (int index = 1; index <= count; ++index)
    entries.push_back({fmt::format("{}/{}/{}", folder, action, frame_name(index)),
                       frame_bytes(action, index, pack)});
  return entries;
}

inline std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string text;
  for (unsigned int index = 0; index < length; ++index)
    text += fmt::format("{:02x}", digest[index]);
  return text;
}

// How the archive host answers a request that asks for a range.
enum class RangeAnswer { Honour, WholeWith200, ShiftedContentRange };

struct SeenArchiveRequest {
  std::string path;
  std::optional<std::string> range;
  std::optional<std::string> authorization;
};

// Serves archives by path with byte ranges. A cut makes the next answer stop after that many body
// bytes and close the connection.
class ArchiveHost {
 public:
  ArchiveHost()
      : server_([this](int socket, const std::string& request) { answer(socket, request); }) {}

  std::string origin() const { return server_.origin(); }

  void put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
  }
  void set_range_answer(RangeAnswer answer) { range_answer_ = answer; }
  // The next answer for `path` stops after that many body bytes, with a reset.
  void cut_next_after(std::size_t bytes, std::string path = {}) {
    std::lock_guard lock(mutex_);
    cut_after_ = bytes;
    cut_path_ = std::move(path);
  }
  void set_status(std::optional<int> status) { status_override_ = status.value_or(0); }
  // Answers `path` with 200, no Content-Length and bytes that never end (until the client goes).
  void serve_endless(const std::string& path) {
    std::lock_guard lock(mutex_);
    endless_.insert(path);
  }
  // Holds answers for `path` before their head until release().
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_path_ = path;
  }
  // Waits until an answer for the held path is being held.
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return holding_ > 0; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_path_.clear();
    }
    changed_.notify_all();
  }
  // Bytes sent by endless answers so far.
  std::size_t endless_bytes_sent() const { return endless_sent_; }
  std::vector<SeenArchiveRequest> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void forget_requests() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  static std::optional<std::string> header_of(const std::string& request, std::string_view name) {
    const std::string needle = "\r\n" + std::string(name) + ": ";
    const auto at = request.find(needle);
    if (at == std::string::npos)
      return std::nullopt;
    const auto start = at + needle.size();
    return request.substr(start, request.find("\r\n", start) - start);
  }

  void answer(int socket, const std::string& request) {
    using purrlo::testing_support::ScriptedSocketServer;
    const auto first_space = request.find(' ');
    const std::string path =
        request.substr(first_space + 1, request.find(' ', first_space + 1) - first_space - 1);
    const auto range = header_of(request, "Range");
    std::optional<std::string> body;
    std::optional<std::size_t> cut;
    bool endless = false;
    {
      std::unique_lock lock(mutex_);
      seen_.push_back({path, range, header_of(request, "Authorization")});
      changed_.notify_all();
      if (!held_path_.empty() && held_path_ == path) {
        ++holding_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_path_ != path; });
        --holding_;
      }
      endless = endless_.contains(path);
      if (const auto found = files_.find(path); found != files_.end())
        body = found->second;
      if (cut_path_.empty() || cut_path_ == path)
        cut = std::exchange(cut_after_, std::nullopt);
    }
    if (const int status = status_override_; status != 0) {
      ScriptedSocketServer::send_text(
          socket, fmt::format("HTTP/1.1 {} Nope\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                              status));
      return;
    }
    if (endless) {
      ScriptedSocketServer::send_text(socket, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      const std::string piece(16 * 1024, 'e');
      // Bounded all the same, so a client that never stops reading cannot hang the test.
      while (endless_sent_ < (std::size_t{256} << 20)) {
        if (::send(socket, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0)
          return;
        endless_sent_ += piece.size();
      }
      return;
    }
    if (!body) {
      ScriptedSocketServer::send_text(
          socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    std::size_t start = 0;
    std::string head;
    if (range && range->starts_with("bytes=") && range_answer_ != RangeAnswer::WholeWith200) {
      start = std::min<std::size_t>(std::strtoull(range->c_str() + 6, nullptr, 10), body->size());
      const std::size_t claimed = range_answer_ == RangeAnswer::ShiftedContentRange ? start + 1 : start;
      head = fmt::format(
          "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes {}-{}/{}\r\nContent-Length: {}\r\n",
          claimed, body->size() - 1, body->size(), body->size() - start);
    } else {
      head = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n", body->size());
    }
    ScriptedSocketServer::send_text(socket, head + "Connection: close\r\n\r\n");
    std::string_view rest = std::string_view(*body).substr(start);
    if (cut && *cut < rest.size()) {
      ScriptedSocketServer::send_text(socket, std::string(rest.substr(0, *cut)));
      ScriptedSocketServer::reset(socket);
      return;
    }
    ScriptedSocketServer::send_text(socket, std::string(rest));
  }

  std::mutex mutex_;  // guards files_, cut_after_, cut_path_, seen_, endless_ and the hold
  std::condition_variable changed_;
  std::set<std::string> endless_;
  std::string held_path_;
  int holding_ = 0;
  std::atomic<std::size_t> endless_sent_{0};
  std::map<std::string, std::string> files_;
  std::optional<std::size_t> cut_after_;
  std::string cut_path_;
  std::vector<SeenArchiveRequest> seen_;
  std::atomic<RangeAnswer> range_answer_{RangeAnswer::Honour};
  std::atomic<int> status_override_{0};
  purrlo::testing_support::ScriptedSocketServer server_;
};

// A small file system of its own (tmpfs) mounted at a folder, to run out of space on purpose.
// Mounting needs the right to; a test without it skips.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const std::string options = fmt::format("size={}", bytes);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_)
      ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return folder_; }

  // Fills the disk with a file of its own until about `left` bytes stay free.
  void leave_free(std::uint64_t left) {
    struct statvfs status {};
    ASSERT_EQ(::statvfs(folder_.c_str(), &status), 0);
    const std::uint64_t free = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    ASSERT_GT(free, left);
    write_bytes(folder_ / "filler", std::string(free - left, 'f'));
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

// A signed-in user whose pack service is an archive host on the loopback, with the app's folders
// in a scratch folder; packs install under `store`.
class SignedInPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit.directories = platform::UserDirectories{scratch.path() / "data", scratch.path() / "config",
                                                    scratch.path() / "cache", scratch.path() / "log"};
    auth.set_storage_dir(scratch.path() / "auth");
    ASSERT_TRUE(auth.save(purrlo::testing_support::token_for(auth.device_id().value())).ok());
  }

  ArchiveHost host;
  purrlo::testing_support::ScopedEnvironment base{cloud::kAiServerUrlVariable, host.origin()};
  ScratchFolder scratch;
  platform::FakeToolkit toolkit;
  cloud::AuthState auth;
  std::filesystem::path store = scratch.path() / "data" / "pet-animations";
};

}  // namespace purrlo::animation::testing_support
