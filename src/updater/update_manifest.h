#pragma once

// The update manifest at the updater endpoint:
//   {"version": "0.1.27", "notes": "…", "pub_date": "2026-12-01T08:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<minisign signature>"}}}
// The signature is the signature file's text, plain or in Base64.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace purrlo::updater {

struct UpdatePackage {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

// "linux-x86_64", "darwin-aarch64", …: the platform entry this build installs.
std::string_view current_platform_key();

// The system this build runs on, as users name it: "Linux", "macOS".
std::string_view platform_display_name();

// The entry for `platform`, or a message when the manifest is unusable or has no such entry.
util::Result<UpdatePackage> read_update_manifest(std::string_view text, std::string_view platform);

// The package's file name the publisher signs: "purrlo-<version>-<platform>.zip".
std::string package_file_name(std::string_view version, std::string_view platform);

// The file a verified trusted comment names. minisign's own comment is
// "timestamp:<t>\tfile:<name>\thashed"; nothing when it names no file, or more than one.
std::optional<std::string> signed_file_name(std::string_view trusted_comment);

// Whether the verified trusted comment names the package of `version` for `platform`: a genuine
// package of another release or platform must not pass for this one.
util::Status check_signed_package(std::string_view trusted_comment, std::string_view version,
                                  std::string_view platform);

// Semantic versions ("1.2.3", an optional leading "v", "-pre" and "+build" parts): negative,
// zero or positive like strcmp; nothing when either is no such version.
std::optional<int> compare_versions(std::string_view left, std::string_view right);

}  // namespace purrlo::updater
