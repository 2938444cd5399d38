#pragma once

// Reading frame archives (ZIP) entry by entry and streaming an entry's data to a file, never the
// whole archive in memory. Entry names are judged here before anything touches the disk.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_descriptor.h"
#include "util/result.h"

namespace purrlo::animation {

// The parts of an entry's name when it stays inside the folder it is unpacked into: relative,
// no ".." step, no NUL or backslash; "." and empty steps are dropped. Nothing otherwise.
std::optional<std::vector<std::string_view>> enclosed_parts(std::string_view name);

struct ArchiveEntry {
  std::string name;
  bool is_folder = false;
  bool is_link = false;  // a symbolic link stored as an entry: never unpacked
};

// How much an archive may unpack to, as a multiple of its own size, for one entry and for all of
// them together. Frames are PNG files, which compress no further; anything far beyond their size
// is a bomb meant to fill the disk.
inline constexpr std::uint64_t kUnpackedSizeFactor = 16;
inline constexpr std::string_view kUnpackedTooLargeReason = "解压后的内容远大于压缩包";

class FrameArchive {
 public:
  // Opens the file; fails with the operating system's text.
  static util::Result<util::FileDescriptor> open_file(const std::filesystem::path& file);
  // Reads an opened file as a ZIP archive; fails with the archive reader's text.
  static util::Result<FrameArchive> read(util::FileDescriptor file);

  FrameArchive(FrameArchive&&) noexcept;
  FrameArchive& operator=(FrameArchive&&) noexcept;
  ~FrameArchive();

  std::uint64_t entry_count() const;
  // Fails with the archive reader's text.
  util::Result<ArchiveEntry> entry(std::uint64_t index) const;
  // Creates or truncates `target`, copies the entry's data into it in 64 KiB pieces and flushes it
  // to the disk. Fails with kUnpackedTooLargeReason, leaving the target behind for the caller to
  // clear, once the data would pass the unpacking budget (see too_large()).
  util::Status extract(std::uint64_t index, const std::filesystem::path& target);
  // Whether an extraction stopped at the unpacking budget.
  bool too_large() const;

 private:
  struct Handle;
  explicit FrameArchive(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Called for each file entry whose name stays inside the folder, in archive order, with the
// entry's index, the archive's entry count and the name's parts.
using EntryVisitor = std::function<util::Status(FrameArchive& archive, std::uint64_t index,
                                                std::uint64_t count,
                                                const std::vector<std::string_view>& parts)>;

// Opens and reads `file` and visits its entries; folder entries are passed over. Fails with the
// operating system's text when the file cannot be opened, `invalid_prefix` followed by the reader's
// text when it is no archive or unpacks to more than its budget, the reader's text for an entry it cannot read, `unsafe_path` for an
// entry that would land outside the folder or is a link, or whatever `visit` answers.
util::Status visit_archive_entries(const std::filesystem::path& file,
                                   std::string_view invalid_prefix, std::string_view unsafe_path,
                                   const EntryVisitor& visit);

}  // namespace purrlo::animation
