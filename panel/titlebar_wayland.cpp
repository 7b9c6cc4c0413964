#include "titlebar.h"

#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace wayland {
namespace {

using Clock = std::chrono::steady_clock;

struct Probe
{
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_compositor *compositor = nullptr;
    xdg_wm_base *shell = nullptr;
    zxdg_decoration_manager_v1 *decorations = nullptr;
    wl_surface *surface = nullptr;
    xdg_surface *shellSurface = nullptr;
    xdg_toplevel *toplevel = nullptr;
    zxdg_toplevel_decoration_v1 *decoration = nullptr;
    bool synced = false;
    bool configured = false;
    uint32_t mode = 0; // none yet

    ~Probe()
    {
        // The decoration before its toplevel, as the protocol wants.
        if (decoration)
            zxdg_toplevel_decoration_v1_destroy(decoration);
        if (toplevel)
            xdg_toplevel_destroy(toplevel);
        if (shellSurface)
            xdg_surface_destroy(shellSurface);
        if (surface)
            wl_surface_destroy(surface);
        if (decorations)
            zxdg_decoration_manager_v1_destroy(decorations);
        if (shell)
            xdg_wm_base_destroy(shell);
        if (compositor)
            wl_compositor_destroy(compositor);
        if (registry)
            wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }
};

void ping(void *, xdg_wm_base *shell, uint32_t serial)
{
    xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener shellListener = {ping};

void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *p = static_cast<Probe *>(data);
    // Version 1 of each: no event is sent that this probe does not listen to.
    if (!std::strcmp(interface, wl_compositor_interface.name) && !p->compositor) {
        p->compositor = static_cast<wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    } else if (!std::strcmp(interface, xdg_wm_base_interface.name) && !p->shell) {
        p->shell =
            static_cast<xdg_wm_base *>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(p->shell, &shellListener, p); // a compositor may ping any time
    } else if (!std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) &&
               !p->decorations) {
        p->decorations = static_cast<zxdg_decoration_manager_v1 *>(
            wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1));
    }
}
void globalRemove(void *, wl_registry *, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

void syncDone(void *data, wl_callback *callback, uint32_t)
{
    static_cast<Probe *>(data)->synced = true;
    wl_callback_destroy(callback);
}
const wl_callback_listener syncListener = {syncDone};

void surfaceConfigure(void *data, xdg_surface *, uint32_t)
{
    static_cast<Probe *>(data)->configured = true; // the toplevel's first configure is complete
}
const xdg_surface_listener surfaceListener = {surfaceConfigure};

void decorationConfigure(void *data, zxdg_toplevel_decoration_v1 *, uint32_t mode)
{
    static_cast<Probe *>(data)->mode = mode;
}
const zxdg_toplevel_decoration_v1_listener decorationListener = {decorationConfigure};

// Sends what is queued and handles events until `done` holds; false on an error or when the
// deadline passes first.
bool dispatchUntil(wl_display *display, const bool &done, Clock::time_point deadline)
{
    for (;;) {
        if (wl_display_dispatch_pending(display) < 0)
            return false;
        if (done)
            return true;
        if (wl_display_prepare_read(display) != 0)
            continue; // events came in meanwhile
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd = {wl_display_get_fd(display), POLLIN, 0};
        const int ready = left > 0 ? poll(&fd, 1, int(left)) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR)
                continue;
            return false;
        }
        if (wl_display_read_events(display) < 0)
            return false;
    }
}

} // namespace

TitleBar whoDrawsTitleBars(const char *appId, int timeoutMs)
{
    // A socket handed over in WAYLAND_SOCKET serves one connection, which is Qt's.
    if (std::getenv("WAYLAND_SOCKET"))
        return TitleBar::Unknown;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Probe p;
    p.display = wl_display_connect(nullptr);
    if (!p.display)
        return TitleBar::Unknown;
    p.registry = wl_display_get_registry(p.display);
    wl_registry_add_listener(p.registry, &registryListener, &p);
    wl_callback_add_listener(wl_display_sync(p.display), &syncListener, &p);
    if (!dispatchUntil(p.display, p.synced, deadline))
        return TitleBar::Unknown;
    if (!p.compositor || !p.shell)
        return TitleBar::Unknown; // no xdg-shell: Qt takes some other shell
    if (!p.decorations)
        return TitleBar::Program; // Qt draws its own bar wherever the protocol is missing

    p.surface = wl_compositor_create_surface(p.compositor);
    p.shellSurface = xdg_wm_base_get_xdg_surface(p.shell, p.surface);
    xdg_surface_add_listener(p.shellSurface, &surfaceListener, &p);
    p.toplevel = xdg_surface_get_toplevel(p.shellSurface);
    if (appId && *appId)
        xdg_toplevel_set_app_id(p.toplevel, appId);
    p.decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(p.decorations, p.toplevel);
    zxdg_toplevel_decoration_v1_add_listener(p.decoration, &decorationListener, &p);
    // No preference, as Qt states it: asking for server-side gets server-side even from a
    // compositor that would leave the bar to the program.
    zxdg_toplevel_decoration_v1_unset_mode(p.decoration);
    wl_surface_commit(p.surface); // no buffer: nothing is mapped
    if (!dispatchUntil(p.display, p.configured, deadline))
        return TitleBar::Unknown;
    if (!p.mode) { // a compositor may send the mode after the configure it belongs to
        p.synced = false;
        wl_callback_add_listener(wl_display_sync(p.display), &syncListener, &p);
        if (!dispatchUntil(p.display, p.synced, deadline))
            return TitleBar::Unknown;
    }
    return p.mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE ? TitleBar::Compositor
                                                                  : TitleBar::Program;
}

} // namespace wayland
