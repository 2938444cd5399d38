/*
 * Turns a playback report into one tab-separated line and appends it to the log file. The Toolkit
 * entry point only finds the log folder; the append function below it does the formatting and file
 * work, opening the file anew for each report, and failures return to the caller as a Status.
 */
#include "animation/diagnostic_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/toolkit.h"
#include "util/file_descriptor.h"
#include "util/files.h"
#include "util/rfc3339.h"

namespace purrlo::animation {

std::string clean_diagnostic_field(std::string_view field) {
  std::string cleaned(field);
  // Replaces byte for byte, so the length stays the same: "a\r\nb" becomes "a", two spaces, "b".
  for (char& character : cleaned)
    if (character == '\n' || character == '\r' || character == '\t')
      character = ' ';
  return cleaned;
}

std::string format_diagnostic_line(std::string_view timestamp, std::string_view stage,
                                   std::string_view source, std::string_view detail) {
  // The timestamp goes in uncleaned, so callers must pass one without tabs or line breaks.
  std::string line(timestamp);
  line += '\t';
  line += clean_diagnostic_field(stage);
  line += '\t';
  line += clean_diagnostic_field(source);
  line += '\t';
  line += clean_diagnostic_field(detail);
  line += '\n';
  return line;
}

util::Status append_pet_video_diagnostic(const std::filesystem::path& log_directory,
                                         std::string_view stage, std::string_view source,
                                         std::string_view detail,
                                         std::chrono::system_clock::time_point now) {
  std::error_code error;
  // A folder that already exists leaves `error` clear, which is why `error` is tested and not the
  // returned bool.
  std::filesystem::create_directories(log_directory, error);
  if (error)
    return util::fail(error.message());
  const std::filesystem::path file = log_directory / kDiagnosticLogFileName;
  const util::FileDescriptor log(
      ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!log)
    return util::fail(util::system_error_text(errno));

  const std::string line =
      format_diagnostic_line(util::format_rfc3339_utc(now), stage, source, detail);
  std::string_view rest = line;
  // write() may take only part: if 50 of 80 bytes go out, the next pass sends the remaining 30.
  while (!rest.empty()) {
    const ssize_t written = ::write(log.get(), rest.data(), rest.size());
    if (written < 0) {
      // A signal interrupted the call before any byte was written, so the same rest is tried
      // again.
      if (errno == EINTR)
        continue;
      return util::fail(util::system_error_text(errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

util::Status record_pet_video_diagnostic(const platform::Toolkit& toolkit, std::string_view stage,
                                         std::string_view source, std::string_view detail) {
  auto directories = toolkit.user_directories();
  if (!directories)
    return std::move(directories).take_error();
  return append_pet_video_diagnostic(directories->log, stage, source, detail);
}

}  // namespace purrlo::animation
