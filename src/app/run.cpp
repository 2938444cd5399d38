#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "animation/animation_ready.h"
#include "animation/animation_server.h"
#include "app/build_settings.h"
#include "app/command_line.h"
#include "app/command_rows.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/tray.h"
#include "app/web_content.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "desktop/docking.h"
#include "desktop/typing_activity/sampler.h"
#include "desktop/window_list.h"
#include "pet_window/motion_queue.h"
#include "pet_window/pet_window.h"
#include "platform/desktop_windows.h"
#include "platform/key_counter.h"
#include "updater/program_install.h"
#ifdef PURRLO_TEST_HOOKS
#include "app/test_console.h"
#endif

namespace purrlo::app {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "Purrlo: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// The application icon, as the pages show it.
std::string application_icon() {
  auto icon = serve_app_asset(embedded_assets(), "/app-icon.png", "");
  return icon.status == 200 ? std::move(icon.body) : std::string();
}

// Where this run's animation server listens: its own port, or a free one when that was taken.
std::atomic<std::uint16_t> animation_server_port{kAnimationServerPort};

// The modules the start-up sequence starts, as they exist in this build.
StartupModules startup_modules(std::shared_ptr<animation::StopSignal> ready_client_stop) {
  StartupModules modules;
  modules.build_tray = [](platform::Toolkit& toolkit, const ManagedStates& states) {
    return build_tray(toolkit, states, application_icon());
  };
  modules.start_animation_server = [](const std::filesystem::path& store_root) {
    // Another user's pet may hold the port: this user's is served on a free one. Without any
    // server custom packs fall back to data addresses; the pet runs on.
    if (auto port = animation::start_pet_animation_server(
            store_root, {.port = kAnimationServerPort, .free_port_when_taken = true}))
      animation_server_port = *port;
  };
  modules.login_loader = [ready_client_stop](platform::Toolkit& toolkit,
                                             const ManagedStates& states) {
    states.auth->load_saved();
    // Without a thread the pet only misses the notices; a sync still finds new packs.
    (void)animation::start_animation_event_client(toolkit, states.auth, ready_client_stop);
  };
  modules.clear_saved_dock_anchor = [](const std::filesystem::path& config_dir) {
    desktop::clear_saved_dock_anchor(config_dir);
  };
  modules.start_typing_detector = [](platform::Toolkit& toolkit) {
    // Without a display or XInput2 there is no counter, and the pet never hears of typing.
    auto counter = platform::create_system_key_counter();
    return desktop::typing_activity::start_sampler(toolkit,
                                                   counter ? std::move(counter).value() : nullptr);
  };
  return modules;
}

}  // namespace

int run(int argc, char** argv) {
  // --help and --version answer before anything needs a display or the running copy.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto action = read_command_line(arguments, build_settings());
      action.kind != CommandLineAction::Kind::start) {
    std::fputs(action.text.c_str(),
               action.kind == CommandLineAction::Kind::print ? stdout : stderr);
    return action.exit_status;
  }

  // Everything below lives until the process ends and is never destroyed: detached threads (the
  // listener, workers, the login loader, the console) may still use it after the loop returns.
  // Without a private rendezvous the pet still runs; a second start just cannot call it forward.
  // The lock is this user's own: another user's pet on the machine never stops this one.
  auto rendezvous = user_rendezvous_path();
  SingleInstanceOptions options;
  if (rendezvous)
    options.rendezvous = *rendezvous;
  if (auto lock = user_lock_path())
    options.lock = *lock;
  auto claimed = SingleInstanceListener::claim(std::move(options));
  if (!claimed) {
    if (rendezvous)
      knock_on_running_instance(*rendezvous);
    return 0;
  }
  auto& listener = *new SingleInstanceListener(std::move(*claimed));

  // Threads that outlive run() may read the settings: they live as long as the process.
  auto& settings = *new BuildSettings(build_settings());
#ifdef PURRLO_TEST_HOOKS
  apply_test_service_settings(settings);
#endif
  desktop::install_window_source(platform::create_system_desktop_windows());
  const auto& states = *new ManagedStates(ManagedStates::create_empty());
  auto created = platform::create_toolkit(
      {std::string(settings.application_id), std::string(settings.product_name)});
  if (!created)
    fatal("error while running Purrlo: " + created.error());
  platform::Toolkit& toolkit = *created->release();
  // An update cut short by a crash or power loss left its half-written program beside this one.
  if (auto program = toolkit.executable_path())
    (void)updater::remove_install_leftovers(*program);

  std::vector<std::filesystem::path> local_file_roots;
  if (auto directories = toolkit.user_directories()) {
    local_file_roots.push_back(directories->data / "pet-animations");
    local_file_roots.push_back(directories->cache);
  }
  toolkit.set_web_content(make_web_content(settings, embedded_assets(), std::move(local_file_roots),
                                           [] { return animation_server_port.load(); }));

  cloud::set_service_origins(
      {std::string(settings.ai_server_url), std::string(settings.media_origin)});
  auto& motions = *new pet_window::MotionQueue(toolkit);
  auto& workers = *new bridge::WorkerPool;
  auto& dispatcher =
      *new bridge::Dispatcher(workers, command_rows(toolkit, states, motions, settings));
  toolkit.set_invoke_handler([&dispatcher](platform::Invocation invocation, platform::Reply reply) {
    dispatcher.dispatch(std::move(invocation), std::move(reply));
  });
#ifdef PURRLO_TEST_HOOKS
  if (const char* socket_path = std::getenv("PURRLO_TEST_SOCKET"); socket_path && *socket_path) {
    if (auto console =
            start_test_console(toolkit, dispatcher, tray_handlers(toolkit, states), socket_path);
        !console)
      fatal("test console: " + console.error());
  }
#endif

  for (auto definition : window_table(settings)) {
#ifdef PURRLO_TEST_HOOKS
    // Benchmarks measure the engine's own cost with every window showing this page instead.
    if (const char* page = std::getenv("PURRLO_BENCH_PAGE");
        page && *page && !definition.page.empty())
      definition.page = page;
#endif
    if (auto window = toolkit.create_window(definition); !window)
      fatal("error while running Purrlo: " + window.error());
  }

  // The notice client must be gone before the process's static objects are: it reads the service
  // address from one of them.
  const auto ready_client_stop = std::make_shared<animation::StopSignal>();
  auto& environment = *new StartupEnvironment{
      .toolkit = toolkit,
      .states = states,
      .modules = startup_modules(ready_client_stop),
      .start_single_instance_listener =
          [&toolkit, &listener] {
            return listener.start([&toolkit] {
              toolkit.post([&toolkit] {
                if (!toolkit.has_window(pet_window::kPetWindow))
                  return;
                (void)toolkit.show(pet_window::kPetWindow);
                (void)toolkit.focus(pet_window::kPetWindow);
              });
            });
          },
      .fatal = [](const std::string& message) { fatal(message); },
      .place = &motions.place(),
  };
  toolkit.post([&environment] { run_startup_sequence(environment); });
  const int status = toolkit.run_loop();
  ready_client_stop->request_stop();
  (void)ready_client_stop->wait_finished(std::chrono::seconds(3));
  return status;
}

}  // namespace purrlo::app
