#include "app/test_console.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>

#include "bridge/answer_json.h"
#include "cloud/http.h"
#include "desktop/window_list.h"
#include "util/files.h"
#include "util/json_text.h"

namespace purrlo::app {

namespace {

// Ordered, so events reach the tests with their members in the order the host wrote them.
using json = nlohmann::ordered_json;

struct Client {
  int socket = -1;
  std::mutex write_lock;  // guards writes to socket
  bool open = true;

  void send(const json& message) {
    const std::string line = message.dump() + "\n";
    std::lock_guard lock(write_lock);
    if (!open)
      return;
    std::size_t sent = 0;
    while (sent < line.size()) {
      const auto written = ::send(socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (written <= 0) {
        open = false;
        return;
      }
      sent += static_cast<std::size_t>(written);
    }
  }
};

struct Console {
  platform::Toolkit& toolkit;
  bridge::Dispatcher& dispatcher;
  platform::TrayHandlers tray;
  std::mutex clients_lock;  // guards clients
  std::set<std::shared_ptr<Client>> clients;
};

void drop(Console& console, const std::shared_ptr<Client>& client) {
  {
    std::lock_guard lock(console.clients_lock);
    console.clients.erase(client);
  }
  std::lock_guard lock(client->write_lock);
  client->open = false;
  ::close(client->socket);
}

json parse_or_text(const std::string& text) {
  json value = util::parse_outside_ordered_json(text);
  return value.is_discarded() ? json(text) : value;
}

void answer(const std::shared_ptr<Client>& client, const json& id, bool ok,
            const std::string& value) {
  if (ok)
    client->send({{"id", id}, {"ok", true}, {"value", parse_or_text(value)}});
  else
    client->send({{"id", id}, {"ok", false}, {"error", value}});
}

// Runs on the event-loop thread.
void handle(Console& console, const std::shared_ptr<Client>& client, json request) {
  const json id = request.value("id", json());
  const std::string command = request.value("command", "");
  const json args = request.contains("args") ? request["args"] : json::object();
  auto& toolkit = console.toolkit;

  if (command == "test:visible_windows") {
    auto listed = desktop::visible_window_bounds(*desktop::window_source());
    answer(client, id, listed.ok(), listed ? bridge::answer_json(*listed) : listed.error());
    return;
  }
  if (command == "test:eval") {
    toolkit.evaluate_script(args.value("label", "main"), args.value("script", ""),
                            [client, id](util::Result<std::string> result) {
                              if (result)
                                answer(client, id, true, *result);
                              else
                                answer(client, id, false, result.error());
                            });
    return;
  }
  if (command == "test:window") {
    const std::string label = args.value("label", "main");
    json state{{"exists", toolkit.has_window(label)}};
    if (toolkit.has_window(label)) {
      auto position = toolkit.outer_position(label);
      auto size = toolkit.outer_size(label);
      auto visible = toolkit.is_visible(label);
      if (position)
        state["x"] = position->x, state["y"] = position->y;
      if (size)
        state["width"] = size->width, state["height"] = size->height;
      if (visible)
        state["visible"] = *visible;
    }
    answer(client, id, true, state.dump());
    return;
  }
  if (command == "test:emit") {
    toolkit.emit(args.value("event", ""),
                 args.contains("payload") ? args["payload"].dump() : "null");
    answer(client, id, true, "null");
    return;
  }
  if (command == "test:external_window") {
    platform::WindowDefinition definition;
    definition.label = args.value("label", "external");
    definition.title = definition.label;
    definition.page = args.value("address", "");
    definition.external = true;
    definition.size = {480, 360};
    definition.visible = true;
    auto created = toolkit.create_window(definition);
    answer(client, id, created.ok(), created.ok() ? "null" : created.error());
    return;
  }
  if (command == "test:tray_activate") {
    const std::string item = args.value("item", "");
    if (item == "left_click")
      console.tray.left_click_released();
    else
      console.tray.menu_item(item);
    answer(client, id, true, "null");
    return;
  }
  console.dispatcher.dispatch(
      platform::Invocation{"main", command, args.dump()},
      [client, id](bool ok, std::string value) { answer(client, id, ok, value); });
}

void serve(std::shared_ptr<Console> console, std::shared_ptr<Client> client) {
  std::string buffer;
  char chunk[4096];
  while (true) {
    const auto received = ::recv(client->socket, chunk, sizeof chunk, 0);
    if (received <= 0)
      break;
    buffer.append(chunk, static_cast<std::size_t>(received));
    std::size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      json request = util::parse_outside_ordered_json(line);
      if (!request.is_object()) {
        client->send({{"ok", false}, {"error", "not a JSON object"}});
        continue;
      }
      console->toolkit.post([console, client, request = std::move(request)]() mutable {
        handle(*console, client, std::move(request));
      });
    }
  }
  drop(*console, client);
}

}  // namespace

void apply_test_service_settings(BuildSettings& settings) {
  // getenv's text lives as long as the process, as the build settings' views need.
  const auto replace = [](std::string_view& setting, const char* name) {
    if (const char* value = std::getenv(name); value && *value)
      setting = value;
  };
  replace(settings.media_origin, "PURRLO_TEST_MEDIA_ORIGIN");
  replace(settings.updater_endpoint, "PURRLO_TEST_UPDATER_ENDPOINT");
  replace(settings.updater_public_key, "PURRLO_TEST_UPDATER_PUBLIC_KEY");
  replace(settings.installed_program, "PURRLO_TEST_INSTALLED_PROGRAM");
  if (const char* ca_file = std::getenv("PURRLO_TEST_CA_FILE"); ca_file && *ca_file)
    cloud::http::set_test_ca_file(ca_file);
  if (const char* unshared = std::getenv("PURRLO_TEST_UNSHARED_CALLS"); unshared && *unshared)
    cloud::http::set_test_unshared_calls(true);
}

util::Status start_test_console(platform::Toolkit& toolkit, bridge::Dispatcher& dispatcher,
                                platform::TrayHandlers tray, const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path)
    return util::fail("socket path too long");
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0)
    return util::fail(util::system_error_text(errno));
  ::unlink(socket_path.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0) {
    const int error = errno;
    ::close(listener);
    return util::fail(util::system_error_text(error));
  }

  auto console =
      std::shared_ptr<Console>(new Console{toolkit, dispatcher, std::move(tray), {}, {}});
  toolkit.observe_events([console](std::string_view event, std::string_view payload) {
    const json message{{"event", event}, {"payload", parse_or_text(std::string(payload))}};
    std::set<std::shared_ptr<Client>> clients;
    {
      std::lock_guard lock(console->clients_lock);
      clients = console->clients;
    }
    for (const auto& client : clients)
      client->send(message);
  });
  try {
    std::thread([listener, console] {
      while (true) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
          continue;
        auto client = std::make_shared<Client>();
        client->socket = connection;
        {
          std::lock_guard lock(console->clients_lock);
          console->clients.insert(client);
        }
        try {
          std::thread(serve, console, client).detach();
        } catch (const std::system_error&) {
          // Out of threads: this client goes unserved, the pet runs on.
          drop(*console, client);
        }
      }
    }).detach();
  } catch (const std::system_error& error) {
    ::close(listener);
    return util::fail(error.what());
  }
  return {};
}

}  // namespace purrlo::app
