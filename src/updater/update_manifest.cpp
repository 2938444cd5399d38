/*
 * Reads a JSON update manifest, picks out one platform's package, and compares version strings.
 * read_update_manifest and compare_versions share one version parser, so a version the reader
 * accepts can also be compared. Once a package's signature has been verified, check_signed_package
 * ties its trusted comment to the expected version and platform by rebuilding the file name. The
 * functions keep no state and report bad input through their results.
 */
#include "updater/update_manifest.h"
#include "util/json_text.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <vector>

namespace purrlo::updater {

namespace {

constexpr std::string_view kUnusableManifest = "更新清单无效";

// The prerelease parts are views into the parsed text, which must outlive the Version.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> prerelease;
};

// Leading zeros are refused: "0" and "10" are numbers, "01" and the empty text are not.
bool is_number(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
         (text.size() == 1 || text.front() != '0');
}

// Digits beyond the 64-bit range, such as 18446744073709551616, give nothing instead of wrapping.
std::optional<std::uint64_t> number_of(std::string_view text) {
  std::uint64_t value = 0;
  if (!is_number(text))
    return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Yields at least one part and keeps empty ones: "1..2" gives "1", "" and "2", and parse_version
// then refuses the empty number.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos)
      return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v'))
    text.remove_prefix(1);
  // The build part goes first because it may hold a dash of its own. "v1.2.3-rc.1+b-5" becomes
  // "1.2.3-rc.1", then core "1.2.3" and prerelease parts "rc" and "1".
  text = text.substr(0, text.find('+'));
  const auto dash = text.find('-');
  const auto core = split(text.substr(0, dash), '.');
  if (core.size() != 3)
    return std::nullopt;
  Version version;
  const auto major = number_of(core[0]), minor = number_of(core[1]), patch = number_of(core[2]);
  if (!major || !minor || !patch)
    return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (dash != std::string_view::npos) {
    version.prerelease = split(text.substr(dash + 1), '.');
    // An empty part is refused, so "1.2.3-" and "1.2.3-a..b" are not versions.
    for (const auto part : version.prerelease)
      if (part.empty() || part.find_first_not_of(
                              "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                              std::string_view::npos)
        return std::nullopt;
  }
  return version;
}

int compare_identifiers(std::string_view left, std::string_view right) {
  const auto left_number = number_of(left), right_number = number_of(right);
  // As numbers 9 comes before 10; compared as text it would come after.
  if (left_number && right_number)
    return *left_number < *right_number ? -1 : *left_number > *right_number ? 1 : 0;
  if (left_number != right_number && (left_number || right_number))
    return left_number ? -1 : 1;  // numeric identifiers sort first
  const int order = left.compare(right);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// A missing member and one of another type both read as empty; the manifest reader then refuses an
// empty version, url or signature and lets notes and date stay empty.
std::string text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

}  // namespace

std::string_view current_platform_key() {
#if defined(__APPLE__)
#define PURRLO_UPDATE_OS "darwin"
#else
#define PURRLO_UPDATE_OS "linux"
#endif
#if defined(__x86_64__)
  return PURRLO_UPDATE_OS "-x86_64";
#elif defined(__aarch64__)
  return PURRLO_UPDATE_OS "-aarch64";
#elif defined(__i386__)
  return PURRLO_UPDATE_OS "-i686";
#else
  return PURRLO_UPDATE_OS "-unknown";
#endif
#undef PURRLO_UPDATE_OS
}

std::string_view platform_display_name() {
#if defined(__APPLE__)
  return "macOS";
#elif defined(__linux__)
  return "Linux";
#else
  return "Unix";
#endif
}

util::Result<UpdatePackage> read_update_manifest(std::string_view text, std::string_view platform) {
  const auto manifest = util::parse_outside_json(text);
  if (!manifest.is_object())
    return util::fail(std::string(kUnusableManifest));
  UpdatePackage package;
  package.version = text_member(manifest, "version");
  if (!parse_version(package.version))
    return util::fail(std::string(kUnusableManifest) + "：版本号无效");
  package.notes = text_member(manifest, "notes");
  package.date = text_member(manifest, "pub_date");
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return util::fail(std::string(kUnusableManifest));
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return util::fail("更新清单中没有适用于 " + std::string(platform) + " 的安装包");
  package.url = text_member(*entry, "url");
  package.signature = text_member(*entry, "signature");
  if (package.url.empty() || package.signature.empty())
    return util::fail(std::string(kUnusableManifest));
  return package;
}

std::string package_file_name(std::string_view version, std::string_view platform) {
  return "purrlo-" + std::string(version) + "-" + std::string(platform) + ".zip";
}

std::optional<std::string> signed_file_name(std::string_view trusted_comment) {
  constexpr std::string_view kFileField = "file:";
  std::optional<std::string> name;
  for (const auto field : split(trusted_comment, '\t')) {
    if (!field.starts_with(kFileField))
      continue;
    // A second file field makes the comment ambiguous, so no name is given rather than the first
    // or the last.
    if (name)
      return std::nullopt;
    name = std::string(field.substr(kFileField.size()));
  }
  if (name && name->empty())
    return std::nullopt;
  return name;
}

util::Status check_signed_package(std::string_view trusted_comment, std::string_view version,
                                  std::string_view platform) {
  const auto name = signed_file_name(trusted_comment);
  if (!name)
    return util::fail("更新包签名没有注明文件名");
  // The name is compared as text: version 0.1.27 for linux-x86_64 expects
  // "purrlo-0.1.27-linux-x86_64.zip", and a "v" before the version would ask for another name.
  const auto expected = package_file_name(version, platform);
  if (*name != expected)
    return util::fail("更新包签名的是 " + *name + "，不是 " + expected);
  return {};
}

std::optional<int> compare_versions(std::string_view left, std::string_view right) {
  const auto a = parse_version(left), b = parse_version(right);
  if (!a || !b)
    return std::nullopt;
  // The first unequal pair decides, so 1.10.0 comes after 1.9.5 whatever the patch.
  for (const auto& [x, y] : {std::pair{a->major, b->major}, std::pair{a->minor, b->minor},
                             std::pair{a->patch, b->patch}})
    if (x != y)
      return x < y ? -1 : 1;
  // A pre-release sorts before its release.
  if (a->prerelease.empty() || b->prerelease.empty())
    return a->prerelease.empty() == b->prerelease.empty() ? 0 : a->prerelease.empty() ? 1 : -1;
  // Both sides have prerelease parts from here on; the first differing one decides.
  for (std::size_t i = 0; i < std::min(a->prerelease.size(), b->prerelease.size()); ++i)
    if (const int order = compare_identifiers(a->prerelease[i], b->prerelease[i]); order != 0)
      return order;
  // With equal leading parts the longer list is the later version: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  return a->prerelease.size() == b->prerelease.size()  ? 0
         : a->prerelease.size() < b->prerelease.size() ? -1
                                                       : 1;
}

}  // namespace purrlo::updater
