#pragma once

// Who would draw a new window's title bar on the Wayland desktop the program runs on, asked of
// the compositor before any window is shown. Each platform has its own answer, chosen by the
// build: titlebar_wayland.cpp on Linux, titlebar_none.cpp where there is no Wayland.

namespace wayland {

enum class TitleBar {
    Compositor, // the compositor draws it (server-side decorations): a normal window
    Program,    // left to the program (client-side, or no decoration protocol at all)
    Unknown,    // no answer: not on Wayland, a broken connection, a timeout
};

// Asks the compositor that Qt's Wayland connection talks to (the one that will show the window,
// also when the program was handed a socket in WAYLAND_SOCKET): where it offers xdg-decoration,
// makes an unmapped toplevel with a decoration object that states no preference (as Qt's
// window does), and reads the mode of its first configure. Nothing is shown; all of it is
// destroyed before it returns, within `timeoutMs`. `appId` is the toplevel's application id,
// which a compositor's rules may go by. Unknown when Qt is not on Wayland.
TitleBar whoDrawsTitleBars(const char *appId, int timeoutMs);

} // namespace wayland
