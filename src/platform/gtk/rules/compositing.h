#pragma once

// Whether the web views should composite with GL: decided once at start from what the machine
// offers, so the user never has to know about it.

#include <string>
#include <vector>

namespace purrlo::platform {

struct DisplayGraphics {
  // The kernel drivers of the machine's DRM render nodes (/sys/class/drm/renderD*).
  std::vector<std::string> render_node_drivers;
  // The display server hands clients direct rendering (X11: the DRI3 extension; always on
  // Wayland). Xvfb and most remote displays do not.
  bool direct_rendering = false;
  // A compositor blends the windows (always on Wayland). Without one (plain X11) a see-through
  // window is cut to its opaque pixels, where blended leftovers of earlier paints never show.
  bool composited = true;
};

// GL compositing moves the pet's motion and scaling onto a GPU, but without one WebKit runs it on
// Mesa's software rasteriser, which costs several times what painting the page directly does. So:
// on only with a render node of a hardware driver and a display that lets clients use it.
bool gl_compositing_pays_off(const DisplayGraphics& graphics);

// Without GL, WebKitGTK 2.46 up to 2.52 paints each update of a see-through view over the last
// one instead of replacing it (its Skia backing store drops the copy operator), so semi-opaque
// pixels darken with every frame and moved edges leave trails. With those versions the views
// composite with GL even where that means the software rasteriser, but only while a compositor
// shows see-through pixels.
bool software_painting_keeps_transparency(unsigned major, unsigned minor);

struct WebPainting {
  // WebKit puts the page's layers together with GL (on the GPU, or on Mesa's software rasteriser).
  bool gl_compositing = false;
  // Page tiles and 2D canvases are drawn by the CPU; GL, where on, only puts them together.
  bool cpu_drawing = false;
};

// GL compositing where it pays off or where the engine needs it to keep see-through views clean
// on a composited desktop. The desktop may gain or lose its compositor later: asked again then.
// Without a hardware GPU, drawing tiles and canvases through GL too would run every stroke, blur
// and image copy on the software rasteriser: more memory and CPU than WebKit's own CPU drawing,
// for the same pixels.
WebPainting choose_web_painting(const DisplayGraphics& graphics, unsigned major, unsigned minor);

// What this machine offers; `direct_rendering` comes from the display connection.
std::vector<std::string> render_node_drivers();

}  // namespace purrlo::platform
