#include "util/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace purrlo::util {

std::string system_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail(system_error_text(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad())
    return fail(system_error_text(errno));
  return content.str();
}

Status write_file(const std::filesystem::path& path, std::string_view content) {
  std::error_code error;
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return fail(system_error_text(errno));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out)
    return fail(system_error_text(errno));
  return {};
}

}  // namespace purrlo::util
