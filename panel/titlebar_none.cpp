#include "titlebar.h"

namespace wayland {

// No Wayland on this platform, so no compositor to ask.
TitleBar whoDrawsTitleBars(const char *, int)
{
    return TitleBar::Unknown;
}

} // namespace wayland
