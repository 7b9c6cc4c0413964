// The interface tables of the two protocols the title-bar probe speaks, as wayland-scanner
// writes them, in C. Compiled here as C++ after the headers that declare them, so that they
// keep the external C linkage the probe links against.
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include "xdg-decoration-unstable-v1-protocol.c"
#include "xdg-shell-protocol.c"
