#include "desktop/desktop_items.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>

extern char** environ;

namespace purrlo::desktop {

const std::string_view kDesktopItemsScript =
    "tell application \"Finder\"\n"
    "\tset output to \"\"\n"
    "\tset itemCount to count of items of desktop\n"
    "\trepeat with itemIndex from 1 to itemCount\n"
    "\t\ttry\n"
    "\t\t\tset desktopItem to item itemIndex of desktop\n"
    "\t\t\tset itemPosition to desktop position of desktopItem\n"
    "\t\t\tset output to output & (name of desktopItem) & tab & (item 1 of itemPosition) & tab & "
    "(item 2 of itemPosition) & linefeed\n"
    "\t\tend try\n"
    "\tend repeat\n"
    "\treturn output\n"
    "end tell";

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string valid_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF)
      length = 2, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
      length = 3, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
      length = 4, minimum = 0x10000;
    std::uint32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    std::size_t taken = 1;
    bool valid = length != 0;
    while (valid && taken < length) {
      if (i + taken >= bytes.size()) {
        valid = false;
        break;
      }
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      code = (code << 6) | (next & 0x3F);
      ++taken;
    }
    if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
      valid = false;
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += std::max<std::size_t>(taken, 1);
    }
  }
  return out;
}

}  // namespace

std::vector<DesktopItem> parse_desktop_items(std::string_view output) {
  const std::string text = valid_utf8(output);
  std::vector<DesktopItem> items;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);

    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
      const auto tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
      if (tab == std::string_view::npos)
        break;
      start = tab + 1;
    }
    if (fields.size() < 3)
      continue;
    const auto x = parse_i32(fields[1]);
    const auto y = parse_i32(fields[2]);
    if (!x || !y)
      continue;
    items.push_back({std::string(trim(fields[0])), *x, *y});
  }
  return items;
}

std::vector<DesktopItem> run_desktop_items_script(const std::string& program) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
    return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  const std::string script(kDesktopItemsScript);
  std::string flag = "-e";
  std::string name = program;
  char* argv[] = {name.data(), flag.data(), const_cast<char*>(script.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    return {};
  }

  std::string output;
  char buffer[4096];
  while (true) {
    const auto received = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (received > 0) {
      output.append(buffer, static_cast<std::size_t>(received));
      continue;
    }
    if (received < 0 && errno == EINTR)
      continue;
    break;
  }
  ::close(pipe_ends[0]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      return {};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  return parse_desktop_items(output);
}

}  // namespace purrlo::desktop
