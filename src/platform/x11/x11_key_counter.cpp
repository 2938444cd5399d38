// The key-press counter on X11: XInput2 raw key presses of all master keyboards, selected on the
// root window of a display connection of our own and counted on a thread of our own. Raw events
// reach us whichever window has the focus, and only the count is kept, never the key.

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/key_counter.h"

namespace purrlo::platform {

namespace {

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

class X11KeyCounter : public KeyCounter {
 public:
  std::uint64_t key_downs() override { return presses_.load(std::memory_order_relaxed); }

  // Runs until the display connection breaks; the count then simply stays where it is.
  void listen(Connection connection, std::uint8_t xinput_opcode) {
    while (true) {
      std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(xcb_wait_for_event(connection.get()));
      if (!event)
        return;
      if ((event->response_type & 0x7F) != XCB_GE_GENERIC)
        continue;
      const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
      if (generic->extension == xinput_opcode && generic->event_type == XCB_INPUT_RAW_KEY_PRESS)
        presses_.fetch_add(1, std::memory_order_relaxed);
    }
  }

 private:
  std::atomic<std::uint64_t> presses_{0};  // written by the listener thread only
};

}  // namespace

util::Result<std::shared_ptr<KeyCounter>> create_system_key_counter() {
  int screen_number = 0;
  Connection connection(xcb_connect(nullptr, &screen_number));
  if (xcb_connection_has_error(connection.get()))
    return util::fail("no X display");

  const auto* extension = xcb_get_extension_data(connection.get(), &xcb_input_id);
  if (extension == nullptr || !extension->present)
    return util::fail("no XInput extension");
  // Raw events reach every client that selected them only from version 2.1 on.
  std::unique_ptr<xcb_input_xi_query_version_reply_t, FreeDeleter> version(
      xcb_input_xi_query_version_reply(
          connection.get(), xcb_input_xi_query_version(connection.get(), 2, 2), nullptr));
  if (!version || version->major_version < 2 ||
      (version->major_version == 2 && version->minor_version < 1))
    return util::fail("XInput 2.1 is not available");

  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  if (screens.rem == 0)
    return util::fail("no X screen");

  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
  std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(
      connection.get(), xcb_input_xi_select_events_checked(connection.get(), screens.data->root, 1,
                                                           &selection.head)));
  if (error)
    return util::fail("XInput raw key events cannot be selected");

  const std::uint8_t opcode = extension->major_opcode;
  auto counter = std::make_shared<X11KeyCounter>();
  try {
    std::thread([counter, connection = std::move(connection), opcode]() mutable {
      counter->listen(std::move(connection), opcode);
    }).detach();
  } catch (const std::system_error&) {
    return util::fail("failed to spawn thread");
  }
  return std::shared_ptr<KeyCounter>(counter);
}

}  // namespace purrlo::platform
