#pragma once

// The playback diagnostic log: one line per report of the pet interface, appended to a plain file
// in the log folder and never read back by the program.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace purrlo::platform {
class Toolkit;
}

namespace purrlo::animation {

inline constexpr std::string_view kDiagnosticLogFileName = "pet-video-diagnostic.log";

// LF, CR and TAB become a space, so a field can never break the line or shift the columns.
std::string clean_diagnostic_field(std::string_view field);

// "<time>\t<stage>\t<source>\t<detail>\n" with the three texts cleaned.
std::string format_diagnostic_line(std::string_view timestamp, std::string_view stage,
                                   std::string_view source, std::string_view detail);

// Appends one line to the log in `log_directory`, creating the folder and the file when missing.
// The line goes out in one write to a file opened for appending, so concurrent writers never
// interleave inside a line.
util::Status append_pet_video_diagnostic(
    const std::filesystem::path& log_directory, std::string_view stage, std::string_view source,
    std::string_view detail,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

util::Status record_pet_video_diagnostic(const platform::Toolkit& toolkit, std::string_view stage,
                                         std::string_view source, std::string_view detail);

}  // namespace purrlo::animation
