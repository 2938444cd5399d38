#pragma once

// A download that survives interruptions: the target file keeps every byte received, the next
// attempt hashes what is there and asks only for the rest, and the finished file is checked
// against the SHA-256 text the service announced.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace purrlo::cloud::http {
class Client;
}

namespace purrlo::animation {

inline constexpr std::size_t kDownloadChunkBytes = 64 * 1024;
inline constexpr std::size_t kRehashReadBytes = 1024 * 1024;

struct DownloadRequest {
  std::string url;  // absolute
  std::string sha256;
  // What the manifest announced. The file never grows past it: an unknown size (0) is refused
  // before any request, and an answer that announces or delivers more fails.
  std::uint64_t size_bytes = 0;
  std::filesystem::path file;
  std::string token;  // sent trimmed, and only where the client lets the token go
};

// The caller's texts for the failures it names.
struct DownloadTexts {
  std::string request_failed;
  std::string resume_mismatch;
  std::function<std::string(int status)> status_failed;
  std::string read_failed;
  std::string size_missing;  // the manifest announced no size
  std::string size_exceeded;  // the answer is longer than announced
};

struct DownloadOutcome {
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool matched = false;
};

// Called once before the body (first == true) and once per received chunk.
using DownloadProgress =
    std::function<void(std::uint64_t received, std::uint64_t total, bool first)>;

util::Result<DownloadOutcome> download_verified(const cloud::http::Client& client,
                                                const DownloadRequest& request,
                                                const DownloadTexts& texts,
                                                const DownloadProgress& progress);

// Whether a Content-Range value answers a resume from `offset`: it must begin "bytes <offset>-".
// A value with characters other than tab and visible ASCII counts as empty.
bool content_range_starts_at(const std::optional<std::string>& header, std::uint64_t offset);

// The lower-case hexadecimal SHA-256 of a whole file, read in 1 MiB pieces.
util::Result<std::string> file_sha256(const std::filesystem::path& file);

}  // namespace purrlo::animation
