#pragma once

// The web side of the GTK platform: one web context with the app's two schemes, the views of the
// windows, the page bridge (page calls in, replies and events out) and the navigation rules.
//
// Threads: everything here runs on the event-loop thread; replies from other threads come back
// through `post`.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/rules/bridge_rules.h"
#include "platform/gtk/rules/compositing.h"
#include "platform/toolkit.h"

namespace purrlo::platform {

class WebBridge {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // Website data (local storage) lives under the data folder; without folders it is kept in memory.
  // Chooses how the views paint (needs the display; before any thread reads the environment).
  WebBridge(Post post, const std::optional<UserDirectories>& directories);
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;
  ~WebBridge();

  void set_content(WebContent content) { content_ = std::move(content); }
  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }

  // A new view for a window (a floating reference: the window takes it). App views share one web
  // process and get the bridge; external views get a process of their own and no bridge.
  WebKitWebView* create_view(const WindowDefinition& definition);
  // Loads the window's page. Secondary app pages wait until the first one has loaded, so the
  // pet's first frame does not compete with them.
  void load_page(WebKitWebView* view, const WindowDefinition& definition);
  // The host's own navigation: any address for an outside view, only app pages for an app view.
  Status navigate(WebKitWebView* view, std::string address);
  void evaluate(WebKitWebView* view, const std::string& script,
                std::function<void(Result<std::string>)> done);
  // Runs a script in the main world of every view that shows an app page.
  void run_in_app_pages(const std::string& script);
  // The same for one view, while it shows an app page.
  void run_in_app_page(WebKitWebView* view, const std::string& script);

 private:
  struct Link;
  struct ViewRecord {
    WebKitWebView* view = nullptr;
    Link* weak_link = nullptr;  // owned; freed when the view goes
    std::string label;
    bool app = false;
    bool native_context_menu = true;
    // The address the host asked for, allowed until it commits (redirects included).
    std::optional<std::string> host_load;
    std::uint64_t page_serial = 0;  // bumped on every committed load
    std::string document;           // the address of the committed page
    PageRestarts restarts;          // reloads after the web process ended
  };
  struct Link {
    WebBridge* bridge;
    std::uint64_t view_id;
  };

  // WebKit's context, settings and schemes, made with the first view.
  void start_webkit();
  ViewRecord* record(std::uint64_t view_id);
  ViewRecord* record_of(WebKitWebView* view);
  void connect(gpointer instance, const char* signal, GCallback callback, std::uint64_t view_id);
  void start_load(ViewRecord& record, const std::string& address);
  void flush_waiting_loads();
  void deliver_reply(std::uint64_t view_id, std::uint64_t page_serial, std::string script);

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer bridge);
  static void on_file_scheme(WebKitURISchemeRequest* request, gpointer bridge);
  void answer_scheme(WebKitURISchemeRequest* request, std::string_view scheme,
                     const SchemeHandler& handler);
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* message,
                                gpointer link);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer link);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer link);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer link);
  static void on_view_destroyed(gpointer link, GObject* view);
  static void on_composited_changed(GdkScreen* screen, gpointer bridge);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason why,
                                        gpointer link);
  // Sets the views' GL compositing for the desktop as it is now (see the rule).
  void apply_painting();

  Post post_;
  std::optional<UserDirectories> directories_;
  DisplayGraphics graphics_;
  WebPainting painting_;
  GdkScreen* screen_ = nullptr;
  gulong composited_handler_ = 0;
  WebContent content_;
  InvokeHandler invoke_handler_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitSettings> app_settings_;
  // The app pages' web process has composited with GL since it started.
  bool process_used_gl_ = false;
  std::map<std::uint64_t, ViewRecord> views_;
  std::uint64_t next_view_id_ = 1;
  std::optional<std::uint64_t> first_app_view_;
  bool first_app_page_loaded_ = false;
  std::vector<std::pair<std::uint64_t, std::string>> waiting_loads_;
  guint waiting_timeout_ = 0;
};

}  // namespace purrlo::platform
