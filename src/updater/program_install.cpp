/*
 * Takes a program out of a ZIP archive and puts it in place of the installed one. The archive
 * reader hands decompressed pieces to a sink, which either gathers them in a string or writes them
 * to a descriptor. Both replace_program overloads share one routine that writes a sibling file and
 * renames it over the target. check_install_target yields the resolved path to give that routine,
 * because a rename onto a symbolic link would replace the link itself. Files left by an
 * interrupted run are found again by their name pattern.
 */
#include "updater/program_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "util/file_descriptor.h"

namespace purrlo::updater {

namespace {

namespace fs = std::filesystem;

struct ZipDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

constexpr std::string_view kBrokenArchive = "更新包无法解开";
constexpr std::string_view kTooLarge = "更新包中的程序文件过大";

std::string system_text(int error) {
  return std::strerror(error);
}

std::string display(const fs::path& path) {
  return path.string();
}

}  // namespace

namespace {

// Reads the entry piece by piece into `sink`; refuses an entry that claims or turns out larger
// than `largest`.
util::Status read_archive_entry(std::string_view archive, std::string_view entry,
                                std::uint64_t largest,
                                const std::function<util::Status(std::string_view)>& sink) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the bytes with the caller: libzip reads straight from `archive`,
  // which must stay valid until the archive handle is gone.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return util::fail(std::string(kBrokenArchive));
  }
  std::unique_ptr<zip_t, ZipDeleter> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    // A failed open leaves the source with the caller, while a successful one hands it to the
    // archive, so it is freed just here.
    zip_source_free(source);
    const std::string message = std::string(kBrokenArchive) + "：" + zip_error_strerror(&error);
    zip_error_fini(&error);
    return util::fail(message);
  }
  zip_error_fini(&error);
  const std::string name(entry);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(zip.get(), name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    return util::fail("更新包中没有程序文件 " + name);
  // Turns away an entry by its claimed size before anything is decompressed; the count in the loop
  // covers a claim that is too low.
  if (stat.size > largest)
    return util::fail(std::string(kTooLarge));
  std::unique_ptr<zip_file_t, ZipFileDeleter> file(zip_fopen(zip.get(), name.c_str(), 0));
  if (!file)
    return util::fail(std::string(kBrokenArchive) + "：" + zip_strerror(zip.get()));
  std::uint64_t filled = 0;
  std::string buffer(64 * 1024, '\0');
  while (true) {
    const auto read = zip_fread(file.get(), buffer.data(), buffer.size());
    if (read < 0)
      return util::fail(std::string(kBrokenArchive) + "：" + zip_file_strerror(file.get()));
    if (read == 0)
      break;
    filled += static_cast<std::uint64_t>(read);
    // Checked before the sink runs, so the sink receives at most `largest` bytes in total.
    if (filled > largest)
      return util::fail(std::string(kTooLarge));
    if (auto kept = sink(std::string_view(buffer.data(), static_cast<std::size_t>(read))); !kept)
      return kept;
  }
  // The size the archive claims is what a whole entry holds; short means damaged.
  if (filled != stat.size)
    return util::fail(std::string(kBrokenArchive));
  if (filled == 0)
    return util::fail("更新包中的程序文件是空的");
  return {};
}

}  // namespace

// Tries a nameless file in `folder`, then one in the temporary folder, then a named one there.
// With O_TMPFILE the path given is the directory to hold the file, not the file's own name. Mode
// 0600 keeps the contents to this user.
util::Result<util::FileDescriptor> anonymous_file(const fs::path& folder) {
  if (!folder.empty()) {
    if (util::FileDescriptor file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        file)
      return file;
  }
  std::error_code error;
  auto temporary = fs::temp_directory_path(error);
  if (error)
    temporary = "/tmp";
  if (util::FileDescriptor file(::open(temporary.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
      file)
    return file;
  // Some file systems have no nameless files: a named one, unlinked at once.
  std::string path = (temporary / ".purrlo-download-XXXXXX").string();
  util::FileDescriptor file(::mkostemp(path.data(), O_CLOEXEC));
  if (!file)
    return util::fail("无法创建临时文件：" + system_text(errno));
  ::unlink(path.c_str());
  return file;
}

util::Status write_all(int file, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto count = ::write(file, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR)
      continue;
    // A count of 0 sets no errno, so it is reported as a full disk; carrying on could loop
    // forever.
    if (count <= 0)
      return util::fail(system_text(count < 0 ? errno : ENOSPC));
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

util::Result<std::string> program_from_archive(std::string_view archive, std::string_view entry) {
  std::string program;
  if (auto read = read_archive_entry(archive, entry, kLargestProgram,
                                     [&](std::string_view piece) -> util::Status {
                                       program += piece;
                                       return {};
                                     });
      !read)
    return std::move(read).take_error();
  return program;
}

// Pieces are written as they are decompressed and the whole-size check comes last, so after a
// failure `out` may hold part of the program and must not be used.
util::Status copy_program_from_archive(std::string_view archive, std::string_view entry, int out,
                                       std::uint64_t largest) {
  return read_archive_entry(archive, entry, largest, [out](std::string_view piece) {
    if (auto written = write_all(out, piece); !written)
      return util::Status(util::fail("无法写入更新：" + written.error()));
    return util::Status{};
  });
}

util::Result<fs::path> check_install_target(const fs::path& target, const fs::path& installed) {
  std::error_code error;
  const auto real_target = fs::weakly_canonical(target, error);
  const auto real_installed = error ? fs::path{} : fs::weakly_canonical(installed, error);
  if (error || real_target != real_installed)
    return util::fail("当前程序不是安装包安装的（" + display(target) +
                      "），无法自动更新，请重新安装新版本");
  struct stat info {};
  if (::stat(real_target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return util::fail("找不到已安装的程序 " + display(real_target));
  // The rename changes the directory, so write access to the folder matters as well as to the
  // file.
  if (::access(real_target.parent_path().c_str(), W_OK) != 0 ||
      ::access(real_target.c_str(), W_OK) != 0)
    return util::fail("没有权限替换 " + display(real_target) + "，请用软件包管理器安装新版本");
  return real_target;
}

namespace {

constexpr std::string_view kLeftoverMark = ".update-";

// Writes the new program beside the old one with `write`, then renames it over the old one.
util::Status replace_with(const fs::path& target,
                          const std::function<util::Status(int file)>& write) {
  struct stat old_info {};
  if (::stat(target.c_str(), &old_info) != 0)
    return util::fail("找不到已安装的程序 " + display(target) + "：" + system_text(errno));
  std::random_device random;
  // Appended in order: GCC 12 misreads `"." + name` (an insert at the front) as an overflow.
  const auto beside = target.parent_path() / std::string(".")
                                                 .append(target.filename().string())
                                                 .append(kLeftoverMark)
                                                 .append(std::to_string(random()));
  // O_EXCL refuses a name that already exists, a symbolic link included. The file lies in the
  // target's own directory because rename does not work across file systems. It starts with mode
  // 0700 and gets its final mode once its contents are complete.
  util::FileDescriptor file(::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (!file)
    return util::fail("无法写入更新：" + system_text(errno));
  // The message is built before this runs, so errno is read before unlink can change it.
  const auto give_up = [&](std::string message) {
    ::unlink(beside.c_str());
    return util::fail(std::move(message));
  };
  if (auto written = write(file.get()); !written)
    return give_up("无法写入更新：" + written.error());
  // The mode is set after the writing because a write can clear set-user-ID bits; the mask drops
  // the file type, as in 0100755 & 07777 = 0755. The sync comes before the rename, so that a crash
  // does not leave the program's name on data that had not reached the disk.
  if (::fchmod(file.get(), old_info.st_mode & 07777) != 0 || ::fsync(file.get()) != 0)
    return give_up("无法写入更新：" + system_text(errno));
  file = util::FileDescriptor{};
  if (::rename(beside.c_str(), target.c_str()) != 0)
    return give_up("无法替换程序：" + system_text(errno));
  // The rename itself survives a crash only once the directory is on disk.
  if (util::FileDescriptor directory(
          ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      directory)
    ::fsync(directory.get());
  return {};
}

}  // namespace

util::Status replace_program(const fs::path& target, std::string_view program) {
  return replace_with(target, [program](int file) { return write_all(file, program); });
}

// pread with its own offset starts at byte 0 wherever the descriptor stands and leaves its
// position alone. An empty source is an error, which makes replace_with remove the new file and
// keep the old program.
util::Status replace_program(const fs::path& target, int program) {
  return replace_with(target, [program](int file) -> util::Status {
    std::string buffer(256 * 1024, '\0');
    off_t offset = 0;
    while (true) {
      const auto count = ::pread(program, buffer.data(), buffer.size(), offset);
      if (count < 0 && errno == EINTR)
        continue;
      if (count < 0)
        return util::fail(system_text(errno));
      if (count == 0)
        return offset > 0 ? util::Status{} : util::fail("更新包中的程序文件是空的");
      if (auto written =
              write_all(file, std::string_view(buffer.data(), static_cast<std::size_t>(count)));
          !written)
        return written;
      offset += count;
    }
  });
}

bool owned_by_package_manager(const fs::path& program, const fs::path& package_lists) {
  struct stat wanted {};
  if (::stat(program.c_str(), &wanted) != 0)
    return false;
  // For `purrlo`, the line "/usr/bin/purrlo" passes the text test below because the character at
  // 15 - 6 - 1 = 8 is a slash; "/usr/bin/xpurrlo" does not. The length test comes first to keep
  // that index from going below zero.
  const auto name = program.filename().string();
  std::error_code error;
  for (fs::directory_iterator lists(package_lists, error), end; !error && lists != end;
       lists.increment(error)) {
    if (lists->path().extension() != ".list")
      continue;
    std::ifstream list(lists->path());
    std::string line;
    while (std::getline(list, line)) {
      // Each line is one absolute path; only those ending in the program's name are looked at,
      // and they count when they are the same file (a merged /bin names /usr/bin's file too).
      if (line.size() <= name.size() || !line.ends_with(name) ||
          line[line.size() - name.size() - 1] != '/')
        continue;
      struct stat listed {};
      if (::stat(line.c_str(), &listed) == 0 && listed.st_dev == wanted.st_dev &&
          listed.st_ino == wanted.st_ino)
        return true;
    }
  }
  return false;
}

// Resolves links as check_install_target does, so it searches the folder where replace_with wrote.
// It must not run during a replacement: the unfinished file matches the pattern, and losing it
// makes the rename fail.
std::size_t remove_install_leftovers(const fs::path& program) {
  std::error_code error;
  const auto real = fs::weakly_canonical(program, error);
  if (error || real.filename().empty())
    return 0;
  // Built by appending: GCC 12 warns (wrongly) about the copy in `"." + string` here.
  std::string prefix(".");
  prefix += real.filename().string();
  prefix += kLeftoverMark;
  std::size_t removed = 0;
  for (fs::directory_iterator entries(real.parent_path(), error), end; !error && entries != end;
       entries.increment(error)) {
    // With the program `purrlo`, ".purrlo.update-123" matches, while ".purrlo.update-" and
    // ".purrlo.update-12a" stay.
    const auto name = entries->path().filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size() ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
      continue;
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link with a matching name is left alone.
    if (::lstat(entries->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid())
      continue;
    if (::unlink(entries->path().c_str()) == 0)
      ++removed;
  }
  return removed;
}

}  // namespace purrlo::updater
