#pragma once

namespace purrlo::platform {

// Whether the default display lets clients render directly on the GPU: DRI3 on X11, always on
// Wayland. Needs GTK initialised.
bool display_offers_direct_rendering();

}  // namespace purrlo::platform
