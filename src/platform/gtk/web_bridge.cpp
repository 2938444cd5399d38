/*
 * Runs the WebKitGTK views behind the app's windows and carries calls between their pages and the
 * host. The first create_view() starts WebKit; load_page() then loads the first app page and holds
 * the other app pages back until it has finished or a delay has passed. Page messages arrive
 * through a relay script in its own script world and go to the invoke handler, whose replies are
 * posted and run as script in the page that asked. Signal handlers carry a view id instead of a
 * record, so one that fires after its view has gone finds nothing and stops.
 */
#include "platform/gtk/web_bridge.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/gtk/display_graphics.h"
#include "platform/gtk/rules/bridge_rules.h"
#include "platform/gtk/rules/web_sandbox.h"
#include "platform/gtk/x11_display.h"

namespace purrlo::platform {

namespace {

// Counted from the first load that load_page() holds back, so a first page that is slow to finish
// delays the others by about two seconds from then.
constexpr guint kSecondaryPagesDelayMs = 2000;

SchemeResponse plain_response(int status, std::string text) {
  SchemeResponse response;
  response.status = status;
  response.mime_type = "text/plain; charset=utf-8";
  response.body = std::move(text);
  return response;
}

// Sends the open file when the response carries one, else the body in memory. An empty body still
// gives a stream, of length 0, so an answer without content ends the request like any other.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  GObjectPtr<GInputStream> stream;
  gint64 length = -1;
  if (response.file && *response.file) {
    // The stream takes the descriptor; its length is the size read from that same descriptor.
    stream = adopt(g_unix_input_stream_new(response.file->release(), true));
    length = static_cast<gint64>(response.file_size);
  }
  if (!stream) {
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference, and g_bytes_new() has copied the body, so WebKit can go
    // on reading after both this reference and the response are gone.
    g_bytes_unref(bytes);
    length = static_cast<gint64>(response.body.size());
  }
  auto answer = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  // WebKit's content type gets the essence alone, while the full value, such as "text/plain;
  // charset=utf-8", goes out in the Content-Type header below.
  const std::string essence(mime_essence(response.mime_type));
  if (!essence.empty())
    webkit_uri_scheme_response_set_content_type(answer.get(), essence.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!response.mime_type.empty())
    soup_message_headers_replace(headers, "Content-Type", response.mime_type.c_str());
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// WebKit's own spelling of an address (a trailing "/" added, case folded), so the host's load can
// be recognised when it comes back as a navigation.
std::string normalised_address(const std::string& address) {
  auto request = adopt(webkit_uri_request_new(address.c_str()));
  const char* uri = webkit_uri_request_get_uri(request.get());
  return uri ? uri : address;
}

// Why WebKit's sandbox cannot run here, or nothing when it can. The sandbox is bubblewrap plus a
// D-Bus proxy; containers often refuse the namespaces bubblewrap needs, and then no web process
// would start at all, so the pet runs unsandboxed rather than blank.
std::optional<std::string> web_sandbox_missing() {
  for (const char* program : {"bwrap", "xdg-dbus-proxy"}) {
    GCharPtr found(g_find_program_in_path(program));
    if (!found)
      return std::string(program) + " is not installed";
  }
  // Runs `true` under bubblewrap with namespaces of the kind a sandbox needs, so a refusal shows
  // as a failed exit here instead of as web processes that do not start. The two "-try" options
  // let bubblewrap carry on without user or cgroup namespaces, so their absence alone does not
  // fail the probe.
  const char* probe[] = {"bwrap",
                         "--ro-bind",
                         "/",
                         "/",
                         "--dev",
                         "/dev",
                         "--proc",
                         "/proc",
                         "--unshare-pid",
                         "--unshare-ipc",
                         "--unshare-uts",
                         "--unshare-user-try",
                         "--unshare-cgroup-try",
                         "--die-with-parent",
                         "true",
                         nullptr};
  gint status = 0;
  GError* error = nullptr;
  // Blocks until the probe has exited. A false result means that the spawn itself failed;
  // bubblewrap starting and then being refused shows in the wait status, which is checked
  // separately.
  const bool ran = g_spawn_sync(
      nullptr, const_cast<gchar**>(probe), nullptr,
      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, nullptr, nullptr, &status, &error);
  if (!ran) {
    GErrorPtr owned(error);
    return std::string("bwrap cannot run: ") + (error ? error->message : "unknown error");
  }
  if (!g_spawn_check_wait_status(status, nullptr))
    return std::string("bwrap cannot create the sandbox's namespaces here");
  return std::nullopt;
}

// The pet's pages at rest keep about 40 MB of their own in the web process; above a quarter of
// this limit it collects garbage and trims caches at every poll, above 60 % more thoroughly.
constexpr guint kWebProcessMemoryLimitMb = 120;
// Memory is looked at once per interval, so garbage above a threshold can stay for about ten
// seconds before it is collected.
constexpr double kMemoryPollSeconds = 10.0;

// WebKit takes both the sandbox switch and extra paths before the context has started a web
// process, not after, so this must come ahead of the first view.
void enable_web_sandbox(WebKitWebContext* context) {
  webkit_web_context_set_sandbox_enabled(context, true);
  const char* wayland_display = g_getenv("WAYLAND_DISPLAY");
  // An unset WAYLAND_DISPLAY is passed as an empty string and adds nothing. A plain name such as
  // "wayland-0" adds nothing either, while "/run/user/1000/wayland-0" is added as it stands.
  if (const auto socket = wayland_socket_for_sandbox(!is_x11_display(gdk_display_get_default()),
                                                     wayland_display ? wayland_display : ""))
    webkit_web_context_add_path_to_sandbox(context, socket->c_str(), false);
}

// Carries the callback through WebKit's untyped user data: evaluate() allocates it, and
// on_evaluated() takes it back into a unique_ptr, which frees it on each way out.
struct EvaluateCall {
  std::function<void(Result<std::string>)> done;
};

// Hands the script's result to the callback as JSON text: the number 2 arrives as 2, the string
// "a" with its quotes. An undefined result has no JSON form and becomes "null", as does a value
// that cannot be converted. A thrown error or a rejected promise arrives as a failure with
// WebKit's message.
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvaluateCall> call(static_cast<EvaluateCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    GErrorPtr owned(error);
    call->done(util::fail(error && error->message ? error->message : "script failed"));
    return;
  }
  auto owned_value = adopt(value);
  if (jsc_value_is_undefined(value))
    return call->done(std::string("null"));
  GCharPtr json(jsc_value_to_json(value, 0));
  call->done(std::string(json ? json.get() : "null"));
}

#ifdef PURRLO_TEST_HOOKS
// Desktop tests serve the media host over https with a certificate of their own; the web views
// accept exactly that certificate for that host.
void trust_test_certificate(WebKitWebContext* context) {
  const char* file = std::getenv("PURRLO_TEST_CA_FILE");
  const char* origin = std::getenv("PURRLO_TEST_MEDIA_ORIGIN");
  if (!file || !*file || !origin || !*origin)
    return;
  std::string_view host(origin);
  if (const auto scheme_end = host.find("://"); scheme_end != std::string_view::npos)
    host.remove_prefix(scheme_end + 3);
  host = host.substr(0, host.find_first_of(":/"));
  GError* error = nullptr;
  auto certificate = adopt(g_tls_certificate_new_from_file(file, &error));
  GErrorPtr owned_error(error);
  if (certificate)
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(),
                                                      std::string(host).c_str());
}
#endif

}  // namespace

// Decides how to paint and sets the environment, but starts no WebKit context; start_webkit() does
// that with the first view. The order matters because web processes inherit the environment as it
// is when they are spawned.
WebBridge::WebBridge(Post post, const std::optional<UserDirectories>& directories)
    : post_(std::move(post)),
      directories_(directories),
      graphics_{render_node_drivers(), display_offers_direct_rendering()},
      screen_(gdk_screen_get_default()) {
  // Off X11 graphics_.composited keeps its default of true and no handler is connected, since
  // there the compositor does not come and go.
  if (screen_ && is_x11_display(gdk_screen_get_display(screen_))) {
    graphics_.composited = gdk_screen_is_composited(screen_);
    composited_handler_ =
        g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
  }
  // These functions give the version of the library loaded at run time, which is the one that
  // paints; the version macros would give the one the program was built against.
  painting_ =
      choose_web_painting(graphics_, webkit_get_major_version(), webkit_get_minor_version());
  // Read by the web processes WebKit spawns later; a value the user set stays.
  if (painting_.cpu_drawing)
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", false);
  // The pages' scripts run a few short callbacks a second. JavaScriptCore's JIT (its code, its
  // compiler threads' memory) costs the web process about 11 MiB, far more than the interpreter
  // costs in time here.
  g_setenv("JSC_useJIT", "false", false);
}

// Builds the context and the app views' settings once; later calls stop at the context_ check. The
// data manager and the memory settings come first because the context takes them as construction
// properties and cannot be given them later.
void WebBridge::start_webkit() {
  if (context_)
    return;
  const auto& directories = directories_;
  if (directories) {
    const auto data = directories->data / "webkit";
    const auto cache = directories->cache / "webkit";
    data_manager_ = adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  } else {
    // Without user folders, website data stays in memory and is gone when the app ends.
    data_manager_ = adopt(webkit_website_data_manager_new_ephemeral());
  }
  // WebKit's own memory-pressure release (garbage collection, caches) is tuned for browsers and
  // starts at a third of 3 GB; three small pages should give memory back long before that. The
  // pages' scripts, frames and media stay as they are: only garbage and caches go.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  // Both thresholds are fractions of the limit: of 120 MB, the conservative one is 30 MB and the
  // strict one 72 MB. WebKit requires the conservative one to be the lower, so change them
  // together.
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.25);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.6);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  context_ = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                   data_manager_.get(), "memory-pressure-settings",
                                                   pressure, nullptr)));
  // The context has its own copy of these settings, so this one is still ours to free.
  webkit_memory_pressure_settings_free(pressure);
  // Before the first web process starts.
  if (const auto missing = web_sandbox_missing())
    std::fprintf(stderr, "Purrlo: web pages run without a sandbox: %s\n", missing->c_str());
  else
    enable_web_sandbox(context_.get());
  // Three small pages, never browsed: no back-forward page cache, small memory caches.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kAppScheme).c_str(),
                                         on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kFileScheme).c_str(),
                                         on_file_scheme, this, nullptr);
#ifdef PURRLO_TEST_HOOKS
  trust_test_certificate(context_.get());
#endif
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // As secure schemes, their resources do not count as mixed content. CORS-enabled lets pages make
  // cross-origin requests to them, which is needed when a page on one of the two schemes fetches
  // from the other.
  for (const auto scheme : {kAppScheme, kFileScheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }

  app_settings_ = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(app_settings_.get(), false);
  webkit_settings_set_javascript_can_open_windows_automatically(app_settings_.get(), false);
  webkit_settings_set_media_playback_requires_user_gesture(app_settings_.get(), false);
  // The settings object exists from here on, so this applies the choice made in the constructor,
  // along with any compositor change that came before WebKit started.
  apply_painting();
  // Set once is enough: cpu_drawing keeps its value from the constructor, as
  // on_composited_changed() updates the GL choice alone.
  if (painting_.cpu_drawing)
    webkit_settings_set_enable_2d_canvas_acceleration(app_settings_.get(), false);
}

WebBridge::~WebBridge() {
  if (composited_handler_)
    g_signal_handler_disconnect(screen_, composited_handler_);
  if (waiting_timeout_)
    g_source_remove(waiting_timeout_);
  // A record still here belongs to a living view, because on_view_destroyed() erases the others.
  // The weak reference has to go, or that view's end would call back into a destroyed bridge.
  // Dropping it does not run the callback, so the Link is deleted by hand.
  for (auto& [id, entry] : views_) {
    g_object_weak_unref(G_OBJECT(entry.view), on_view_destroyed, entry.weak_link);
    delete entry.weak_link;
  }
}

// Follows a compositor starting or stopping under X11: works out the GL choice again, gives it to
// the settings the app views share, and restarts their web process when it has used GL and must
// now do without.
void WebBridge::on_composited_changed(GdkScreen* screen, gpointer bridge) {
  auto& self = *static_cast<WebBridge*>(bridge);
  self.graphics_.composited = gdk_screen_is_composited(screen);
  // CPU drawing was chosen once, for the web processes' environment; only GL follows.
  self.painting_.gl_compositing =
      choose_web_painting(self.graphics_, webkit_get_major_version(), webkit_get_minor_version())
          .gl_compositing;
  self.apply_painting();
  // GL turns on in place, but not off: in a process that has composited with GL, the next resize
  // or new view without it stalls the page for good (WebKitGTK 2.50), and GL kept on without a
  // compositor paints resized views black. The pages start again in a fresh process instead,
  // which the app views' termination handler reloads.
  if (self.process_used_gl_ && !self.painting_.gl_compositing && self.first_app_view_) {
    // The related app views share the first one's process, so ending it once is enough; each
    // view's termination handler then loads its own document again.
    if (ViewRecord* first = self.record(*self.first_app_view_)) {
      // Cleared because the next process starts without GL. If a compositor returns and GL is
      // chosen again, apply_painting() sets it once more.
      self.process_used_gl_ = false;
      webkit_web_view_terminate_web_process(first->view);
    }
  }
}

// Loads a page again after its web process has ended. The document is the address of the last
// committed load; before the first commit it is empty and there is nothing to bring back.
// restarts.take() limits how often this happens, so a page that crashes its process at every load
// does not restart for ever. Restarts asked for by on_composited_changed() count towards that
// limit too.
void WebBridge::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason why,
                                          gpointer data) {
  auto* link = static_cast<Link*>(data);
  WebBridge& bridge = *link->bridge;
  ViewRecord* entry = bridge.record(link->view_id);
  if (!entry || entry->document.empty())
    return;
  if (!entry->restarts.take(std::chrono::steady_clock::now())) {
    std::fprintf(stderr, "Purrlo: the %s window's page keeps ending; it stays empty\n",
                 entry->label.c_str());
    return;
  }
  // An end asked for through the API is the planned restart from on_composited_changed(), so it is
  // reloaded without a message.
  if (why != WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
    std::fprintf(stderr, "Purrlo: the %s window's page ended (%s); loading it again\n",
                 entry->label.c_str(),
                 why == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  bridge.start_load(*entry, entry->document);
}

// Reaches the app views alone, since they share this settings object; external views are created
// without it and keep WebKit's defaults.
void WebBridge::apply_painting() {
  if (!app_settings_)
    return;  // the settings take it when WebKit starts
  webkit_settings_set_hardware_acceleration_policy(
      app_settings_.get(), painting_.gl_compositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Until an app view exists there is no app process that could have used GL; create_view() notes
  // the state when it makes the first one.
  if (painting_.gl_compositing && first_app_view_)
    process_used_gl_ = true;
}

WebBridge::ViewRecord* WebBridge::record(std::uint64_t view_id) {
  const auto found = views_.find(view_id);
  return found == views_.end() ? nullptr : &found->second;
}

// Gives null for a view this bridge does not hold and for a null pointer, which answer_scheme()
// relies on to refuse requests that come without a view.
WebBridge::ViewRecord* WebBridge::record_of(WebKitWebView* view) {
  for (auto& [id, record] : views_)
    if (record.view == view)
      return &record;
  return nullptr;
}

// Each handler gets a Link of its own, which GLib deletes together with the closure when the
// handler is disconnected or the instance is finalised. Callbacks must therefore not delete or
// keep it.
void WebBridge::connect(gpointer instance, const char* signal, GCallback callback,
                        std::uint64_t view_id) {
  g_signal_connect_data(
      instance, signal, callback, new Link{this, view_id},
      [](gpointer link, GClosure*) { delete static_cast<Link*>(link); }, GConnectFlags{});
}

// Creates a view with its record and handlers but loads nothing; load_page() or navigate() does
// that. App views get the message bridge and the shared settings, external ones neither. The view
// is returned with GTK's floating reference, for the container it is put into to take.
WebKitWebView* WebBridge::create_view(const WindowDefinition& definition) {
  start_webkit();
  const bool app = !definition.external;
  const std::uint64_t id = next_view_id_++;
  auto content = adopt(webkit_user_content_manager_new());
  if (app) {
    // Connected before the handler name is registered, so that no message can arrive while nobody
    // listens.
    const std::string signal = std::string("script-message-received::") + kBridgeHandlerName;
    connect(content.get(), signal.c_str(), G_CALLBACK(on_script_message), id);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content.get(), kBridgeHandlerName, kBridgeWorldName);
    // The relay runs in a world of its own, where the page's scripts cannot reach the message
    // handler directly. Injecting it at document start has it in place before those scripts run,
    // and frames inside the page do not get it.
    const std::string relay(bridge_relay_script());
    WebKitUserScript* script = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorldName, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  auto policies = adopt(webkit_website_policies_new_with_policies(
      "autoplay", app ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr));

  GObject* created = nullptr;
  // A related view takes its context from the view it is related to, so that branch passes none.
  // record() gives null once the first app view is gone, and a new app view is then made from the
  // context like the first.
  ViewRecord* related = app && first_app_view_ ? record(*first_app_view_) : nullptr;
  if (related) {
    // One web process for all app pages: much less memory than one each.
    created = G_OBJECT(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "related-view", related->view, "user-content-manager", content.get(),
        "settings", app_settings_.get(), "website-policies", policies.get(), nullptr));
  } else if (app) {
    created = G_OBJECT(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content.get(),
        "settings", app_settings_.get(), "website-policies", policies.get(), nullptr));
  } else {
    // Outside content never shares the app pages' process.
    created = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                    "user-content-manager", content.get(), "website-policies",
                                    policies.get(), nullptr));
  }
  auto* view = WEBKIT_WEB_VIEW(created);
  if (definition.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }

  ViewRecord entry;
  entry.view = view;
  entry.label = definition.label;
  entry.app = app;
  entry.native_context_menu = definition.native_context_menu;
  // The record must be in place before the signals are connected, because their handlers look it
  // up by id.
  views_.emplace(id, std::move(entry));
  if (app && !first_app_view_) {
    first_app_view_ = id;
    process_used_gl_ = painting_.gl_compositing;  // the app pages' process starts with it
  }

  connect(view, "decide-policy", G_CALLBACK(on_decide_policy), id);
  connect(view, "load-changed", G_CALLBACK(on_load_changed), id);
  if (app)
    connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), id);
  connect(view, "context-menu", G_CALLBACK(on_context_menu), id);
  // A weak reference has no destroy notify, so this Link cannot come from connect():
  // on_view_destroyed() deletes it, or the destructor when the bridge goes first.
  auto* weak_link = new Link{this, id};
  views_.at(id).weak_link = weak_link;
  g_object_weak_ref(created, on_view_destroyed, weak_link);
  return view;
}

// The view is already being disposed of here, so just the id is used. Replies and held-back loads
// for that id find no record later and are dropped.
void WebBridge::on_view_destroyed(gpointer data, GObject*) {
  std::unique_ptr<Link> link(static_cast<Link*>(data));
  link->bridge->views_.erase(link->view_id);
}

// Loads the window's page, at once for external views and the first app view. Other app views wait
// in waiting_loads_ until first_app_page_loaded_ is set, which leaves the shared process to the
// first page while it starts. A view without a record is ignored.
void WebBridge::load_page(WebKitWebView* view, const WindowDefinition& definition) {
  const std::string address = page_address(definition.page, definition.external);
  auto found = std::find_if(views_.begin(), views_.end(),
                            [view](const auto& entry) { return entry.second.view == view; });
  if (found == views_.end())
    return;
  // With app views 1 and 2 and external view 3, view 2 alone is secondary.
  const bool secondary = found->second.app && first_app_view_ && *first_app_view_ != found->first;
  if (secondary && !first_app_page_loaded_) {
    waiting_loads_.emplace_back(found->first, address);
    if (!waiting_timeout_) {
      waiting_timeout_ = g_timeout_add(
          kSecondaryPagesDelayMs,
          [](gpointer bridge) -> gboolean {
            auto* self = static_cast<WebBridge*>(bridge);
            // Cleared before the flush: returning G_SOURCE_REMOVE already removes this source, and
            // flush_waiting_loads() would otherwise remove it a second time.
            self->waiting_timeout_ = 0;
            self->first_app_page_loaded_ = true;
            self->flush_waiting_loads();
            return G_SOURCE_REMOVE;
          },
          this);
    }
    return;
  }
  start_load(found->second, address);
}

void WebBridge::flush_waiting_loads() {
  if (waiting_timeout_) {
    g_source_remove(waiting_timeout_);
    waiting_timeout_ = 0;
  }
  // Taken out of the member first, so the list is empty before any load starts. It holds ids, not
  // records, so a view closed while it waited is skipped.
  auto waiting = std::move(waiting_loads_);
  waiting_loads_.clear();
  for (const auto& [id, address] : waiting)
    if (ViewRecord* entry = record(id))
      start_load(*entry, address);
}

// host_load must be set before the load starts, because on_decide_policy() compares the coming
// navigation with it and refuses any navigation of an external view while it is empty.
// on_load_changed() clears it once the page is committed.
void WebBridge::start_load(ViewRecord& entry, const std::string& address) {
  entry.host_load = normalised_address(address);
  webkit_web_view_load_uri(entry.view, address.c_str());
}

// Shows another address in an existing window, without the wait load_page() gives secondary pages.
// Success means that the load was started; a page that then fails to load is not reported here.
Status WebBridge::navigate(WebKitWebView* view, std::string address) {
  ViewRecord* entry = record_of(view);
  if (!entry)
    return util::fail("window has no web view");
  if (!host_navigation_allowed(entry->app, address))
    return util::fail("refused to show " + address + " in this window");
  start_load(*entry, address);
  return {};
}

// The script is the body of an async function: it may use await, and needs a return statement to
// give a value, so "return 1 + 1" reports "2" while "1 + 1" reports "null". The callback runs
// later, from on_evaluated().
void WebBridge::evaluate(WebKitWebView* view, const std::string& script,
                         std::function<void(Result<std::string>)> done) {
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      on_evaluated, new EvaluateCall{std::move(done)});
}

void WebBridge::run_in_app_pages(const std::string& script) {
  for (auto& [id, entry] : views_)
    run_in_app_page(entry.view, script);
}

// The kind of view is not enough: the address it shows now must be the app's as well. A view that
// has loaded nothing yet has no address and is skipped. The script's result and errors are
// dropped.
void WebBridge::run_in_app_page(WebKitWebView* view, const std::string& script) {
  const ViewRecord* entry = record_of(view);
  if (!entry || !entry->app)
    return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_address(uri))
    return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The serial rises with each committed page: a call made under serial 3 is dropped if the view has
// reached 4 by the time the answer comes. The script runs in the page's main world, not in the
// relay's.
void WebBridge::deliver_reply(std::uint64_t view_id, std::uint64_t page_serial,
                              std::string script) {
  ViewRecord* entry = record(view_id);
  // The page that asked is gone (window closed or page reloaded): nobody waits for this answer.
  if (!entry || entry->page_serial != page_serial)
    return;
  webkit_web_view_evaluate_javascript(entry->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// The handler is read from content_ at each request, so one set after WebKit has started is used
// as well.
void WebBridge::on_app_scheme(WebKitURISchemeRequest* request, gpointer bridge) {
  auto* self = static_cast<WebBridge*>(bridge);
  self->answer_scheme(request, kAppScheme, self->content_.app_scheme);
}

void WebBridge::on_file_scheme(WebKitURISchemeRequest* request, gpointer bridge) {
  auto* self = static_cast<WebBridge*>(bridge);
  self->answer_scheme(request, kFileScheme, self->content_.file_scheme);
}

// Decides in two steps: 403 when this view may not ask for the address, then 404 when the address
// is not under the scheme's localhost origin or no handler is set. The handler receives the path
// alone and its response is sent straight away.
void WebBridge::answer_scheme(WebKitURISchemeRequest* request, std::string_view scheme,
                              const SchemeHandler& handler) {
  // The closing slash is part of the test: without it, a host that merely begins with "localhost",
  // such as "localhost.example", would match too.
  const std::string origin = std::string(scheme) + "://localhost/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const ViewRecord* requester = record_of(view);
  // Outside content never reads the app's files, nor local ones.
  const char* loading = view ? webkit_web_view_get_uri(view) : nullptr;
  // The check gets both the last committed document and the view's current address, since the two
  // differ while a new page is loading.
  if (!requester || !scheme_request_allowed(requester->app, requester->document,
                                            loading ? loading : "", uri ? uri : ""))
    return finish_scheme_request(request, plain_response(403, "forbidden"));
  if (!uri || !path || !std::string_view(uri).starts_with(origin) || !handler)
    return finish_scheme_request(request, plain_response(404, "not found"));
  finish_scheme_request(request, handler(path));
}

// Takes one message from the relay, checks who sent it, and passes the command to the invoke
// handler with a Reply to call when it is done. Messages that are not strings are dropped without
// an answer.
void WebBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                                  gpointer data) {
  auto* link = static_cast<Link*>(data);
  WebBridge& bridge = *link->bridge;
  const ViewRecord* sender = bridge.record(link->view_id);
  if (!sender || !sender->app || !bridge.invoke_handler_)
    return;
  // The relay only runs in app pages; check again in case the page has changed since.
  const char* uri = webkit_web_view_get_uri(sender->view);
  if (!uri || !is_app_address(uri))
    return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!value || !jsc_value_is_string(value))
    return;
  // message_text points into this buffer, so the buffer has to live until the message has been
  // parsed or rejected.
  GCharPtr text(jsc_value_to_string(value));
  const std::string_view message_text = text ? text.get() : "";
  // Captures the view's id and page serial by value, because the handler may answer long after the
  // record has changed or gone. The reply script is built where the reply is called; its delivery
  // goes through post_, and deliver_reply() then checks both values.
  const auto reply_to = [&bridge, view_id = link->view_id,
                         serial = sender->page_serial](std::string id) -> Reply {
    return [self = &bridge, view_id, serial, id = std::move(id)](bool ok,
                                                                 std::string value_or_message) {
      self->post_(
          [self, view_id, serial, script = reply_script(id, ok, value_or_message)]() mutable {
            self->deliver_reply(view_id, serial, std::move(script));
          });
    };
  };
  auto parsed = parse_bridge_message(message_text);
  if (!parsed) {
    // A call the host cannot read is still answered, so the page does not wait for ever; without
    // an id there is no one to answer.
    if (auto rejection = unreadable_message_rejection(message_text))
      reply_to(std::move(rejection->first))(false, std::move(rejection->second));
    return;
  }
  // A notice (no id) is run and never answered.
  Reply reply =
      parsed->id_json.empty() ? Reply([](bool, std::string) {}) : reply_to(parsed->id_json);
  // The label comes from the bridge's own record and not from the message, so a page cannot pass
  // itself off as another window.
  Invocation invocation{sender->label, std::move(parsed->command), std::move(parsed->args_json)};
  bridge.invoke_handler_(std::move(invocation), std::move(reply));
}

// Settles navigations and new windows itself and returns true for them. Returning false leaves the
// other decisions, such as what to do with a response, to WebKit's default.
gboolean WebBridge::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* link = static_cast<Link*>(data);
  const ViewRecord* entry = link->bridge->record(link->view_id);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      bool allowed = false;
      if (entry && uri && entry->app) {
        allowed = navigation_allowed(uri, entry->host_load);
      } else if (entry && uri) {
        // Outside content stays on the page the host opened (and that page's redirects).
        allowed = entry->host_load && !is_app_address(uri) &&
                  (navigation_allowed(uri, entry->host_load) ||
                   webkit_navigation_action_is_redirect(action));
      }
      if (allowed)
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return true;
    }
    // Links that ask for a new window and window.open() end here, and none is opened.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return true;
    default:
      return false;
  }
}

void WebBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* link = static_cast<Link*>(data);
  WebBridge& bridge = *link->bridge;
  ViewRecord* entry = bridge.record(link->view_id);
  if (!entry)
    return;
  // At commit the new document replaces the old one. The raised serial makes replies to the old
  // page stale, clearing host_load uses up the host's permission to navigate, and the address is
  // kept for scheme checks and for a reload after the process ends.
  if (event == WEBKIT_LOAD_COMMITTED) {
    entry->page_serial++;
    entry->host_load.reset();
    const char* uri = webkit_web_view_get_uri(entry->view);
    entry->document = uri ? uri : "";
  }
  // WebKit also reports a failed load as finished, so a first page that cannot be shown still lets
  // the waiting pages go.
  if (event == WEBKIT_LOAD_FINISHED && bridge.first_app_view_ == link->view_id &&
      !bridge.first_app_page_loaded_) {
    bridge.first_app_page_loaded_ = true;
    bridge.flush_waiting_loads();
  }
}

// Returning true keeps the menu from showing. That is the answer for views without a native menu,
// and also when removing entries has left nothing to show.
gboolean WebBridge::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                    WebKitHitTestResult*, gpointer data) {
  auto* link = static_cast<Link*>(data);
  const ViewRecord* entry = link->bridge->record(link->view_id);
  if (!entry || !entry->native_context_menu)
    return true;
  // Editing and copying stay; moving the window's page away does not.
  constexpr std::array kRemoved{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
                                WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                                WEBKIT_CONTEXT_MENU_ACTION_STOP,
                                WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                                WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                                WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
                                WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
                                WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
                                WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
                                WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                                WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
                                WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
                                WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
                                WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
  // Collected first and removed afterwards, because removing an item changes the list this loop is
  // walking.
  std::vector<WebKitContextMenuItem*> doomed;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* menu_item = static_cast<WebKitContextMenuItem*>(item->data);
    const auto action = webkit_context_menu_item_get_stock_action(menu_item);
    if (std::find(kRemoved.begin(), kRemoved.end(), action) != kRemoved.end())
      doomed.push_back(menu_item);
  }
  for (auto* item : doomed)
    webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace purrlo::platform
