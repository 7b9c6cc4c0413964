#include "titlebar_wayland.h"

#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>

namespace wayland {
namespace {

using Clock = std::chrono::steady_clock;

// Everything the probe makes on a borrowed connection: its own queue, a wrapper of the display
// that puts what is made from it on that queue, and the objects. The connection is left open.
struct Probe
{
    explicit Probe(wl_display *connection) : display(connection)
    {
        queue = wl_display_create_queue(display);
        if (queue) // a wrapper on no queue of its own would use the owner's
            wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
        if (wrapper)
            wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    wl_display *display;
    wl_event_queue *queue = nullptr;
    wl_display *wrapper = nullptr;
    wl_registry *registry = nullptr;
    wl_callback *sync = nullptr;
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
        // A callback still waiting would later be answered onto a queue that is gone.
        if (sync)
            wl_callback_destroy(sync);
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
        if (wrapper)
            wl_proxy_wrapper_destroy(wrapper);
        wl_display_flush(display); // the destroy requests go now, not with the owner's next
        if (queue)
            wl_event_queue_destroy(queue);
    }

    // Asks for a round trip: `synced` once everything sent before it has been answered.
    void roundTrip()
    {
        synced = false;
        sync = wl_display_sync(wrapper);
        wl_callback_add_listener(sync, &syncListener, this);
    }
    static const wl_callback_listener syncListener;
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

const wl_callback_listener Probe::syncListener = {[](void *data, wl_callback *callback, uint32_t) {
    auto *p = static_cast<Probe *>(data);
    p->synced = true;
    p->sync = nullptr;
    wl_callback_destroy(callback);
}};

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

// Sends what is waiting and handles the probe's events until `done` holds; false on an error
// of the connection or when the deadline passes first. Other threads may read the same
// connection (Qt's reader does): the reading is shared through libwayland's prepare and read
// (a read waits for the others that prepared, who poll the same socket and so wake with it),
// and their events go to their own queues, untouched.
bool dispatchUntil(Probe &p, const bool &done, Clock::time_point deadline)
{
    for (;;) {
        if (wl_display_dispatch_queue_pending(p.display, p.queue) < 0)
            return false;
        if (done)
            return true;
        if (wl_display_prepare_read_queue(p.display, p.queue) != 0)
            continue; // events came in for this queue meanwhile
        // A full socket keeps the rest of the requests: wait for room as well as for answers.
        const bool unsent = wl_display_flush(p.display) < 0;
        if (unsent && errno != EAGAIN) {
            wl_display_cancel_read(p.display);
            return false;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd = {wl_display_get_fd(p.display), short(POLLIN | (unsent ? POLLOUT : 0)), 0};
        const int ready = left > 0 ? poll(&fd, 1, int(left)) : 0;
        const int error = errno;
        if (ready > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR))) {
            if (wl_display_read_events(p.display) < 0)
                return false;
            continue;
        }
        wl_display_cancel_read(p.display);
        if (ready == 0 || (ready < 0 && error != EINTR) || (fd.revents & POLLNVAL))
            return false; // the deadline, or no connection left
        // interrupted, or room to send the rest
    }
}

} // namespace

TitleBar whoDrawsTitleBars(wl_display *display, const char *appId, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!display || wl_display_get_error(display))
        return TitleBar::Unknown;
    Probe p(display);
    if (!p.queue || !p.wrapper)
        return TitleBar::Unknown;
    p.registry = wl_display_get_registry(p.wrapper);
    wl_registry_add_listener(p.registry, &registryListener, &p);
    p.roundTrip();
    if (!dispatchUntil(p, p.synced, deadline))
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
    if (!dispatchUntil(p, p.configured, deadline))
        return TitleBar::Unknown;
    if (!p.mode) { // a compositor may send the mode after the configure it belongs to
        p.roundTrip();
        if (!dispatchUntil(p, p.synced, deadline))
            return TitleBar::Unknown;
    }
    return p.mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE ? TitleBar::Compositor
                                                                  : TitleBar::Program;
}

TitleBar whoDrawsTitleBars(const char *appId, int timeoutMs)
{
    // Qt's own connection: libwayland has taken WAYLAND_SOCKET for it and unset it by now, so
    // only this connection reaches the compositor that will show the window.
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native)
        return TitleBar::Unknown;
    auto *display = static_cast<wl_display *>(
        native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
    return whoDrawsTitleBars(display, appId, timeoutMs);
}

} // namespace wayland
