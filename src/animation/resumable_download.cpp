#include "animation/resumable_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "animation/pack_files.h"
#include "cloud/http.h"
#include "util/file_descriptor.h"
#include "util/files.h"
#include "util/utf8.h"

namespace purrlo::animation {

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int index = 0; index < length; ++index) {
      text += kHex[digest[index] >> 4];
      text += kHex[digest[index] & 0x0F];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context_;
};

// Feeds the whole file to the hash in 1 MiB reads.
util::Status hash_existing(const std::filesystem::path& file, Sha256& hash) {
  util::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor)
    return last_system_error();
  std::vector<char> buffer(kRehashReadBytes);
  while (true) {
    const ssize_t count = ::read(descriptor.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return last_system_error();
    }
    if (count == 0)
      return {};
    hash.update(buffer.data(), static_cast<std::size_t>(count));
  }
}

std::uint64_t existing_size(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace

bool content_range_starts_at(const std::optional<std::string>& header, std::uint64_t offset) {
  std::string_view value;
  if (header && std::ranges::all_of(*header, [](char c) {
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
      }))
    value = *header;
  return value.starts_with("bytes " + std::to_string(offset) + "-");
}

util::Result<std::string> file_sha256(const std::filesystem::path& file) {
  Sha256 hash;
  if (auto hashed = hash_existing(file, hash); !hashed)
    return std::move(hashed).take_error();
  return hash.hex();
}

util::Result<DownloadOutcome> download_verified(const cloud::http::Client& client,
                                                const DownloadRequest& request,
                                                const DownloadTexts& texts,
                                                const DownloadProgress& progress) {
  const std::uint64_t announced = request.size_bytes;
  if (announced == 0)
    return util::fail(texts.size_missing);
  std::uint64_t received = existing_size(request.file);
  if (announced > 0 && received > announced) {
    std::error_code error;
    std::filesystem::remove(request.file, error);
    if (error)
      return util::fail(error.message());
    received = 0;
  }

  auto hash = std::make_unique<Sha256>();
  if (received > 0)
    if (auto hashed = hash_existing(request.file, *hash); !hashed)
      return std::move(hashed).take_error();

  std::uint64_t total = announced;
  if (received < announced) {
    auto get = cloud::http::Request::get(request.url);
    get.bearer(std::string(util::trim_white_space(request.token)));
    if (received > 0)
      get.header("Range", "bytes=" + std::to_string(received) + "-");
    auto response = client.send(std::move(get));
    if (!response)
      return util::fail(texts.request_failed);
    const auto length = response->content_length();
    if (received > 0 && response->status() == 206) {
      if (!content_range_starts_at(response->header("Content-Range"), received))
        return util::fail(texts.resume_mismatch);
      if (length && *length > announced - received)
        return util::fail(texts.size_exceeded);
      total = announced;
    } else if (!response->is_success()) {
      return util::fail(texts.status_failed(response->status()));
    } else {
      // Any other success is the whole archive again.
      received = 0;
      hash = std::make_unique<Sha256>();
      if (length && *length > announced)
        return util::fail(texts.size_exceeded);
      total = announced;
    }

    std::error_code ignored_error;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (received > 0 ? O_APPEND : O_TRUNC);
    util::FileDescriptor file(::open(request.file.c_str(), flags, 0666));
    if (!file)
      return last_system_error();
    progress(received, total, true);
    while (true) {
      auto chunk = response->read_chunk(kDownloadChunkBytes);
      if (!chunk)
        return util::fail(texts.read_failed);
      if (!*chunk)
        break;
      const std::string& bytes = **chunk;
      if (bytes.size() > announced - received) {
        // Not the archive the manifest describes; what came so far is no use to a resume either.
        file = util::FileDescriptor();
        std::filesystem::remove(request.file, ignored_error);
        return util::fail(texts.size_exceeded);
      }
      if (auto written = util::write_all(file.get(), bytes); !written)
        return std::move(written).take_error();
      hash->update(bytes.data(), bytes.size());
      received += bytes.size();
      progress(received, total, false);
    }
  } else {
    progress(received, total, true);
  }
  return DownloadOutcome{received, total, hash->hex() == request.sha256};
}

}  // namespace purrlo::animation
