#include "updater/program_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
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

std::string system_text(int error) {
  return std::strerror(error);
}

std::string display(const fs::path& path) {
  return path.string();
}

}  // namespace

util::Result<std::string> program_from_archive(std::string_view archive, std::string_view entry) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return util::fail(std::string(kBrokenArchive));
  }
  std::unique_ptr<zip_t, ZipDeleter> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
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
  std::unique_ptr<zip_file_t, ZipFileDeleter> file(zip_fopen(zip.get(), name.c_str(), 0));
  if (!file)
    return util::fail(std::string(kBrokenArchive) + "：" + zip_strerror(zip.get()));
  std::string program(stat.size, '\0');
  std::size_t filled = 0;
  while (filled < program.size()) {
    const auto read = zip_fread(file.get(), program.data() + filled, program.size() - filled);
    if (read <= 0)
      return util::fail(std::string(kBrokenArchive) + "：" + zip_file_strerror(file.get()));
    filled += static_cast<std::size_t>(read);
  }
  if (program.empty())
    return util::fail("更新包中的程序文件是空的");
  return program;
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
  if (::access(real_target.parent_path().c_str(), W_OK) != 0 ||
      ::access(real_target.c_str(), W_OK) != 0)
    return util::fail("没有权限替换 " + display(real_target) + "，请用软件包管理器安装新版本");
  return real_target;
}

util::Status replace_program(const fs::path& target, std::string_view program) {
  struct stat old_info {};
  if (::stat(target.c_str(), &old_info) != 0)
    return util::fail("找不到已安装的程序 " + display(target) + "：" + system_text(errno));
  std::random_device random;
  // Appended in order: GCC 12 misreads `"." + name` (an insert at the front) as an overflow.
  const auto beside = target.parent_path() / std::string(".")
                                                 .append(target.filename().string())
                                                 .append(".update-")
                                                 .append(std::to_string(random()));
  util::FileDescriptor file(::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (!file)
    return util::fail("无法写入更新：" + system_text(errno));
  const auto give_up = [&](std::string message) {
    ::unlink(beside.c_str());
    return util::fail(std::move(message));
  };
  std::size_t written = 0;
  while (written < program.size()) {
    const auto count = ::write(file.get(), program.data() + written, program.size() - written);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return give_up("无法写入更新：" + system_text(count < 0 ? errno : ENOSPC));
    written += static_cast<std::size_t>(count);
  }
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

}  // namespace purrlo::updater
