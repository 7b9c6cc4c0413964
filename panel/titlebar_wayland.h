#pragma once

// The title-bar question asked on a Wayland connection that someone else owns (Qt's, in the
// panel), so that the answer comes from the compositor that shows the window.

#include "titlebar.h"

struct wl_display;

namespace wayland {

// Asks on `display` through an event queue of its own, so that no event of the connection's
// other queues is dispatched or lost, and every object it made is destroyed before it
// returns. The connection stays open. Every wait for the compositor ends by `timeoutMs` after
// the call; a compositor that has not answered by then gives Unknown.
TitleBar whoDrawsTitleBars(wl_display *display, const char *appId, int timeoutMs);

} // namespace wayland
