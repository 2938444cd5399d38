/*
 * Unpacks frame archives one entry at a time through libzip and caps how many bytes may come out.
 * visit_archive_entries drives the flow: the file is opened, wrapped as an archive whose budget
 * comes from its own size, and then each file entry has its name judged and is handed to the
 * visitor, which may extract it. The handle behind an archive holds the libzip reader and the
 * running budget, so all extractions from one archive draw on the same allowance. Once an
 * extraction hits that limit the archive stays marked, and the visiting loop uses the mark to
 * choose its error text.
 */
#include "animation/frame_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "animation/pack_files.h"
#include "animation/resumable_download.h"
#include "util/file_descriptor.h"
#include "util/files.h"

namespace purrlo::animation {

namespace {

struct ZipFileDeleter {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The text is copied into a string before zip_error_fini, because the error object owns the
// characters it hands out.
std::string reader_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

// "a//./b.png" gives {"a", "b.png"}, while "a/../b.png" is refused even though it would end up
// inside. The parts are views into `name`, so its characters must outlive them.
std::optional<std::vector<std::string_view>> enclosed_parts(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; built from the plain literal, the view
  // would end after the backslash.
  if (name.empty() || name.starts_with('/') ||
      name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    // The last part has to be handled apart: npos + 1 wraps to 0, so substr would return the same
    // name again and the loop would never end.
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part == "..")
      return std::nullopt;
    if (!part.empty() && part != ".")
      parts.push_back(part);
  }
  // Names such as "." or "./" pass the loop but name no file.
  if (parts.empty())
    return std::nullopt;
  return parts;
}

struct FrameArchive::Handle {
  zip_t* archive = nullptr;
  std::uint64_t budget = 0;  // bytes all entries together may still unpack to
  std::uint64_t entry_limit = 0;
  bool too_large = false;
  ~Handle() {
    if (archive != nullptr)
      zip_discard(archive);
  }
};

FrameArchive::FrameArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The special members are defaulted here because destroying the unique_ptr needs the complete
// Handle. A moved-from archive has a null handle and may only be assigned to or destroyed.
FrameArchive::FrameArchive(FrameArchive&&) noexcept = default;
FrameArchive& FrameArchive::operator=(FrameArchive&&) noexcept = default;
FrameArchive::~FrameArchive() = default;

util::Result<util::FileDescriptor> FrameArchive::open_file(const std::filesystem::path& file) {
  util::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor)
    return last_system_error();
  return descriptor;
}

util::Result<FrameArchive> FrameArchive::read(util::FileDescriptor file) {
  // The archive takes its own descriptor and closes it when discarded.
  const int owned = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
  if (owned < 0)
    return last_system_error();
  int code = 0;
  zip_t* archive = zip_fdopen(owned, ZIP_RDONLY, &code);
  // zip_fdopen takes the descriptor over only when it succeeds, so after a failure it must be
  // closed here.
  if (archive == nullptr) {
    ::close(owned);
    return util::fail(reader_error_text(code));
  }
  auto handle = std::make_unique<Handle>();
  handle->archive = archive;
  struct stat status {};
  // If fstat fails the size counts as 0, which leaves a budget of 0 and refuses every entry that
  // holds data.
  const std::uint64_t size =
      ::fstat(file.get(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  // Saturates instead of wrapping: a 1,000,000-byte archive may unpack to 16,000,000 bytes.
  handle->entry_limit = size > UINT64_MAX / kUnpackedSizeFactor ? UINT64_MAX
                                                                  : size * kUnpackedSizeFactor;
  handle->budget = handle->entry_limit;
  return FrameArchive(std::move(handle));
}

std::uint64_t FrameArchive::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

util::Result<ArchiveEntry> FrameArchive::entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(handle_->archive, index, ZIP_FL_ENC_GUESS, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_NAME) || stat.name == nullptr)
    return util::fail(zip_strerror(handle_->archive));
  ArchiveEntry entry;
  entry.name = stat.name;
  entry.is_folder = entry.name.ends_with('/');
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // Unix systems keep the file mode in the upper 16 bits: 0xA1FF0000 shifts to 0xA1FF, and its
  // type bits 0xA000 mean a symbolic link. For other systems is_link stays false.
  if (zip_file_get_external_attributes(handle_->archive, index, 0, &system, &attributes) == 0 &&
      system == ZIP_OPSYS_UNIX)
    entry.is_link = ((attributes >> 16) & S_IFMT) == S_IFLNK;
  return entry;
}

bool FrameArchive::too_large() const {
  return handle_->too_large;
}

util::Status FrameArchive::extract(std::uint64_t index, const std::filesystem::path& target) {
  Handle& handle = *handle_;
  const auto refuse = [&] {
    handle.too_large = true;
    return util::fail(std::string(kUnpackedTooLargeReason));
  };
  // The announced size is checked before anything is written; the data itself is counted too,
  // since the announcement can lie.
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(handle.archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
      (stat.size > handle.entry_limit || stat.size > handle.budget))
    return refuse();
  // Opened before the target, so an entry that cannot be opened does not truncate an existing
  // file.
  std::unique_ptr<zip_file_t, ZipFileDeleter> source(zip_fopen_index(handle.archive, index, 0));
  if (!source)
    return util::fail(zip_strerror(handle.archive));
  // O_NOFOLLOW makes the open fail when the last step of `target` is a symbolic link; links in its
  // parent folders are still followed. Parent folders must already exist.
  util::FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out)
    return last_system_error();
  std::vector<char> buffer(kDownloadChunkBytes);
  std::uint64_t entry_bytes = 0;
  while (true) {
    const zip_int64_t count = zip_fread(source.get(), buffer.data(), buffer.size());
    if (count < 0)
      return util::fail(zip_file_strerror(source.get()));
    if (count == 0)
      return util::sync_file(out.get());
    const auto size = static_cast<std::uint64_t>(count);
    // Tested before the subtraction and the write, so the budget cannot wrap and the excess piece
    // never reaches the file. With 100 bytes left, a 64-byte piece leaves 36 and a second one is
    // refused.
    if (size > handle.budget || (entry_bytes += size) > handle.entry_limit)
      return refuse();
    handle.budget -= size;
    if (auto written = util::write_all(out.get(), {buffer.data(), static_cast<std::size_t>(count)});
        !written)
      return written;
  }
}

util::Status visit_archive_entries(const std::filesystem::path& file,
                                   std::string_view invalid_prefix, std::string_view unsafe_path,
                                   const EntryVisitor& visit) {
  auto descriptor = FrameArchive::open_file(file);
  if (!descriptor)
    return std::move(descriptor).take_error();
  auto archive = FrameArchive::read(std::move(*descriptor));
  if (!archive)
    return util::fail(std::string(invalid_prefix) + archive.error());
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    auto entry = archive->entry(index);
    if (!entry)
      return std::move(entry).take_error();
    if (entry->is_folder)
      continue;
    const auto parts = enclosed_parts(entry->name);
    if (!parts || entry->is_link)
      return util::fail(std::string(unsafe_path));
    // The parts point into this iteration's entry name, so the visitor must copy what it wants to
    // keep.
    if (auto visited = visit(*archive, index, count, *parts); !visited) {
      // The mark is asked for rather than the error text, so the reason survives a visitor that
      // rewords the error.
      if (archive->too_large())
        return util::fail(std::string(invalid_prefix) + std::string(kUnpackedTooLargeReason));
      return visited;
    }
  }
  return {};
}

}  // namespace purrlo::animation
