// The window list on X11: the window manager's stacking list (EWMH), read over XCB. XCB reports
// errors per request instead of through Xlib's process-wide error handler, which GDK owns, and it
// lets every per-window query go out in one batch: a call costs two round trips to the X server
// however many windows are open, and never asks other applications anything.

#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_windows.h"

namespace purrlo::platform {

namespace {

constexpr const char* kNoWindowList = "无法读取系统窗口列表";
// Desktops in _NET_WM_DESKTOP: this value means "on all of them".
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// Stand-in layers for windows that are not ordinary application windows.
constexpr double kNormalLayer = 0;
constexpr double kAboveLayer = 3;
constexpr double kOtherLayer = 8;

enum AtomIndex {
  kClientListStacking,
  kSupportingWmCheck,
  kCurrentDesktop,
  kWmDesktop,
  kWmWindowType,
  kWindowTypeNormal,
  kWmState,
  kStateHidden,
  kStateAbove,
  kFrameExtents,
  kWmPid,
  kAtomCount,
};

constexpr std::array<const char*, kAtomCount> kAtomNames{
    "_NET_CLIENT_LIST_STACKING",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_DESKTOP",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_PID",
};

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Replies of requests whose errors mean "this window is gone": the error is freed and the reply
// is none.
template <class T, class Cookie, class Fetch>
Reply<T> fetch(xcb_connection_t* connection, Fetch fetch_reply, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(fetch_reply(connection, cookie, &error));
  std::free(error);
  return reply;
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* connection,
                                         xcb_get_property_cookie_t cookie) {
  return fetch<xcb_get_property_reply_t>(connection, xcb_get_property_reply, cookie);
}

// The 32-bit items of a property of the given type; empty when absent or of another form.
std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
  if (reply == nullptr || reply->type != type || reply->format != 32)
    return {};
  const auto* values = static_cast<const std::uint32_t*>(
      xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
  const int count = xcb_get_property_value_length(const_cast<xcb_get_property_reply_t*>(reply)) / 4;
  return std::vector<std::uint32_t>(values, values + count);
}

std::string bytes(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 8)
    return {};
  const auto* data = static_cast<const char*>(
      xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
  return std::string(data,
                     xcb_get_property_value_length(const_cast<xcb_get_property_reply_t*>(reply)));
}

// WM_CLASS is Latin-1 text (ICCCM); the host speaks UTF-8.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char byte : text) {
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

// GDK's window scale on X11; the toolkit's physical pixels are device pixels.
double gdk_window_scale() {
  const char* value = std::getenv("GDK_SCALE");
  if (value == nullptr)
    return 1;
  const int scale = std::atoi(value);
  return scale >= 1 ? scale : 1;
}

std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0)
    return {};
  return name.data();
}

class X11DesktopWindows : public DesktopWindows {
 public:
  util::Result<std::vector<WindowEntry>> list() override {
    std::lock_guard lock(mutex_);
    if (!connected() && !connect())
      return util::fail(kNoWindowList);
    auto entries = read_list();
    // A broken connection is opened anew on the next call.
    if (xcb_connection_has_error(connection_.get()))
      connection_.reset();
    return entries;
  }

 private:
  bool connected() const { return connection_ && !xcb_connection_has_error(connection_.get()); }

  bool connect() {
    int screen_number = 0;
    connection_.reset(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(connection_.get())) {
      connection_.reset();
      return false;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
      xcb_screen_next(&screens);
    if (screens.rem == 0) {
      connection_.reset();
      return false;
    }
    root_ = screens.data->root;
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
    for (int i = 0; i < kAtomCount; ++i)
      cookies[i] =
          xcb_intern_atom(connection_.get(), 0,
                          static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (int i = 0; i < kAtomCount; ++i) {
      auto reply =
          fetch<xcb_intern_atom_reply_t>(connection_.get(), xcb_intern_atom_reply, cookies[i]);
      if (!reply) {
        connection_.reset();
        return false;
      }
      atoms_[i] = reply->atom;
    }
    return true;
  }

  util::Result<std::vector<WindowEntry>> read_list() {
    xcb_connection_t* c = connection_.get();
    auto check_cookie =
        xcb_get_property(c, 0, root_, atoms_[kSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1);
    auto list_cookie =
        xcb_get_property(c, 0, root_, atoms_[kClientListStacking], XCB_ATOM_WINDOW, 0, 1 << 16);
    auto desktop_cookie =
        xcb_get_property(c, 0, root_, atoms_[kCurrentDesktop], XCB_ATOM_CARDINAL, 0, 1);
    const auto check_window = cardinals(property(c, check_cookie).get(), XCB_ATOM_WINDOW);
    auto list_reply = property(c, list_cookie);
    const auto current_desktop = cardinals(property(c, desktop_cookie).get(), XCB_ATOM_CARDINAL);
    if (check_window.empty() || !list_reply || list_reply->type != XCB_ATOM_WINDOW)
      return util::fail(kNoWindowList);
    // Bottom to top, as EWMH keeps it.
    const auto stacking = cardinals(list_reply.get(), XCB_ATOM_WINDOW);

    // A window manager that went away leaves its properties on the root window, but its check
    // window goes with it.
    auto alive_cookie =
        xcb_get_property(c, 0, check_window[0], atoms_[kSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1);

    struct Pending {
      xcb_window_t window;
      xcb_get_window_attributes_cookie_t attributes;
      xcb_get_geometry_cookie_t geometry;
      xcb_translate_coordinates_cookie_t origin;
      xcb_get_property_cookie_t wm_class, type, state, desktop, extents, pid, machine;
    };
    std::vector<Pending> pending;
    pending.reserve(stacking.size());
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
      const xcb_window_t window = *it;
      pending.push_back({
          window,
          xcb_get_window_attributes(c, window),
          xcb_get_geometry(c, window),
          xcb_translate_coordinates(c, window, root_, 0, 0),
          xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
          xcb_get_property(c, 0, window, atoms_[kWmWindowType], XCB_ATOM_ATOM, 0, 32),
          xcb_get_property(c, 0, window, atoms_[kWmState], XCB_ATOM_ATOM, 0, 64),
          xcb_get_property(c, 0, window, atoms_[kWmDesktop], XCB_ATOM_CARDINAL, 0, 1),
          xcb_get_property(c, 0, window, atoms_[kFrameExtents], XCB_ATOM_CARDINAL, 0, 4),
          xcb_get_property(c, 0, window, atoms_[kWmPid], XCB_ATOM_CARDINAL, 0, 1),
          xcb_get_property(c, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_ANY, 0, 64),
      });
    }

    const auto alive = cardinals(property(c, alive_cookie).get(), XCB_ATOM_WINDOW);
    const bool window_manager_running = !alive.empty() && alive[0] == check_window[0];
    std::vector<WindowEntry> entries;
    entries.reserve(pending.size());
    for (const auto& request : pending) {
      // Every reply is collected, even after a failure, so none is left queued.
      auto attributes = fetch<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply,
                                                                 request.attributes);
      auto geometry = fetch<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, request.geometry);
      auto origin = fetch<xcb_translate_coordinates_reply_t>(c, xcb_translate_coordinates_reply,
                                                             request.origin);
      auto wm_class = property(c, request.wm_class);
      auto type = property(c, request.type);
      auto state = property(c, request.state);
      auto desktop = property(c, request.desktop);
      auto extents = property(c, request.extents);
      auto pid = property(c, request.pid);
      auto machine = property(c, request.machine);
      if (!window_manager_running)
        continue;
      // Gone since the list was read, unmapped (X11 unmaps minimised windows) or elsewhere.
      if (!attributes || !geometry || !origin)
        continue;
      if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        continue;
      const auto states = cardinals(state.get(), XCB_ATOM_ATOM);
      if (contains(states, atoms_[kStateHidden]))
        continue;
      const auto desktops = cardinals(desktop.get(), XCB_ATOM_CARDINAL);
      if (!desktops.empty() && !current_desktop.empty() && desktops[0] != kAllDesktops &&
          desktops[0] != current_desktop[0])
        continue;
      entries.push_back(entry(request.window, *geometry, *origin, wm_class.get(), type.get(),
                              states, extents.get(), pid.get(), machine.get()));
    }
    if (!window_manager_running)
      return util::fail(kNoWindowList);
    return entries;
  }

  static bool contains(const std::vector<std::uint32_t>& values, std::uint32_t wanted) {
    for (const auto value : values)
      if (value == wanted)
        return true;
    return false;
  }

  WindowEntry entry(xcb_window_t window, const xcb_get_geometry_reply_t& geometry,
                    const xcb_translate_coordinates_reply_t& origin,
                    const xcb_get_property_reply_t* wm_class, const xcb_get_property_reply_t* type,
                    const std::vector<std::uint32_t>& states,
                    const xcb_get_property_reply_t* extents, const xcb_get_property_reply_t* pid,
                    const xcb_get_property_reply_t* machine) const {
    WindowEntry entry;
    const auto types = cardinals(type, XCB_ATOM_ATOM);
    // No type at all means a normal window (EWMH); "above" stands for a floating level.
    if (!types.empty() && !contains(types, atoms_[kWindowTypeNormal]))
      entry.layer = kOtherLayer;
    else if (contains(states, atoms_[kStateAbove]))
      entry.layer = kAboveLayer;
    else
      entry.layer = kNormalLayer;

    // WM_CLASS holds two NUL-terminated texts: instance, then class.
    const std::string class_text = bytes(wm_class);
    const auto split = class_text.find('\0');
    if (split != std::string::npos) {
      entry.instance_name = latin1_to_utf8(class_text.substr(0, split));
      std::string class_name = class_text.substr(split + 1);
      if (const auto end = class_name.find('\0'); end != std::string::npos)
        class_name.resize(end);
      entry.owner_name = latin1_to_utf8(class_name);
    }
    entry.window_number = static_cast<double>(window);

    const auto frame = cardinals(extents, XCB_ATOM_CARDINAL);
    const double left = frame.size() == 4 ? frame[0] : 0;
    const double right = frame.size() == 4 ? frame[1] : 0;
    const double top = frame.size() == 4 ? frame[2] : 0;
    const double bottom = frame.size() == 4 ? frame[3] : 0;
    const double border = geometry.border_width;
    entry.bounds = PointRect{
        (origin.dst_x - border - left) / scale_,
        (origin.dst_y - border - top) / scale_,
        (geometry.width + 2 * border + left + right) / scale_,
        (geometry.height + 2 * border + top + bottom) / scale_,
    };

    // A process id only means something on the host that set it.
    const auto owner_pid = cardinals(pid, XCB_ATOM_CARDINAL);
    std::string machine_name = bytes(machine);
    if (const auto end = machine_name.find('\0'); end != std::string::npos)
      machine_name.resize(end);
    entry.from_this_process = !owner_pid.empty() && owner_pid[0] == own_pid_ &&
                              (machine_name.empty() || machine_name == own_host_);
    return entry;
  }

  std::mutex mutex_;  // guards the connection and everything read through it
  std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection_;
  xcb_window_t root_ = 0;
  std::array<xcb_atom_t, kAtomCount> atoms_{};
  const double scale_ = gdk_window_scale();
  const std::uint32_t own_pid_ = static_cast<std::uint32_t>(::getpid());
  const std::string own_host_ = host_name();
};

}  // namespace

std::shared_ptr<DesktopWindows> create_system_desktop_windows() {
  return std::make_shared<X11DesktopWindows>();
}

}  // namespace purrlo::platform
