#include "desktop/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/files.h"
#include "util/utf8.h"

namespace purrlo::desktop {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    position += to.size();
  }
  return text;
}

// Characters that make an Exec argument need double quotes.
bool is_reserved(char c) {
  return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// A string value of a desktop entry: backslash and control characters escaped.
std::string escape_string_value(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

LoginItemKind native_login_item_kind() {
#ifdef __APPLE__
  return LoginItemKind::LaunchAgent;
#else
  return LoginItemKind::XdgAutostart;
#endif
}

std::string launch_agent_plist(std::string_view application_id, std::string_view executable_path) {
  std::string path = util::utf8_lossy(executable_path);
  path = replace_all(std::move(path), "&", "&amp;");
  path = replace_all(std::move(path), "<", "&lt;");
  path = replace_all(std::move(path), ">", "&gt;");
  std::string text;
  text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  text +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  text += "<plist version=\"1.0\"><dict>\n";
  text += "<key>Label</key><string>" + std::string(application_id) + "</string>\n";
  text += "<key>ProgramArguments</key><array><string>" + path + "</string></array>\n";
  text += "<key>RunAtLoad</key><true/>\n";
  text += "</dict></plist>";
  return text;
}

std::string desktop_entry_exec_argument(std::string_view argument) {
  const std::string text = util::utf8_lossy(argument);
  std::string quoted;
  bool needs_quotes = text.empty();
  for (const char c : text) {
    if (is_reserved(c))
      needs_quotes = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    if (c == '%')
      quoted += '%';  // a literal percent sign, not a field code
    quoted += c;
  }
  if (needs_quotes)
    quoted = "\"" + quoted + "\"";
  return escape_string_value(quoted);
}

std::string xdg_autostart_entry(std::string_view product_name, std::string_view executable_path) {
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + escape_string_value(util::utf8_lossy(product_name)) + "\n";
  text += "Exec=" + desktop_entry_exec_argument(executable_path) + "\n";
  text += "Terminal=false\n";
  return text;
}

LoginItemEnvironment login_item_environment() {
  LoginItemEnvironment environment;
  if (const char* home = std::getenv("HOME"); home && *home)
    environment.home = home;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    environment.xdg_config_home = config;
  return environment;
}

util::Result<std::filesystem::path> login_item_path(LoginItemKind kind,
                                                    const LoginItemEnvironment& environment,
                                                    std::string_view application_id) {
  if (!environment.home)
    return util::fail(kNoHomeMessage);
  if (kind == LoginItemKind::LaunchAgent)
    return *environment.home / "Library" / "LaunchAgents" /
           (std::string(application_id) + ".plist");
  const auto config =
      environment.xdg_config_home ? *environment.xdg_config_home : *environment.home / ".config";
  return config / "autostart" / (std::string(application_id) + ".desktop");
}

util::Status set_autostart(bool enabled, const LoginItemSettings& settings,
                           const LoginItemEnvironment& environment,
                           const util::Result<std::filesystem::path>& executable) {
  auto path = login_item_path(settings.kind, environment, settings.application_id);
  if (!path)
    return std::move(path).take_error();
  if (!enabled) {
    struct stat metadata {};
    if (::lstat(path->c_str(), &metadata) != 0)
      return {};
    if (::unlink(path->c_str()) != 0)
      return util::fail(util::system_error_text(errno));
    return {};
  }
  if (!executable)
    return util::fail(executable.error());
  const std::string program = executable->string();
  const std::string content = settings.kind == LoginItemKind::LaunchAgent
                                  ? launch_agent_plist(settings.application_id, program)
                                  : xdg_autostart_entry(settings.product_name, program);
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error)
    return util::fail(util::system_error_text(error.value()));
  return util::write_file(*path, content);
}

bool autostart_enabled(const LoginItemSettings& settings, const LoginItemEnvironment& environment) {
  auto path = login_item_path(settings.kind, environment, settings.application_id);
  struct stat metadata {};
  return path && ::lstat(path->c_str(), &metadata) == 0;
}

}  // namespace purrlo::desktop
