# Shared by ./run, ./test and the CI scripts; sourced from the project root.
#   ensure_packages PKG...   installs the Debian packages that are missing (sudo when not root)
#   configure DIR CMAKE_ARGS...  configures with Ninja; warnings are errors when TARN_WERROR=ON
#   build DIR CMAKE_ARGS...  configures and builds everything
#   window_named REGEX [SECONDS]  the id of the first X window whose name matches, once there is
#                            one (up to SECONDS, default 60); fails when none came
#   logged LOG COMMAND...    runs COMMAND, its output in LOG; when it fails, says with what exit
#                            status and prints LOG's tail

# The Wayland packages and Qt's private headers build the panel's title-bar probe
# (panel/titlebar_wayland.cpp), which asks on Qt's own Wayland connection.
# prometheus-cpp-dev (with civetweb's) serves the readings for Prometheus (panel/metricspage.cpp).
base_packages="cmake ninja-build g++ qt6-base-dev qt6-serialport-dev fonts-liberation2
    libwayland-dev libwayland-bin wayland-protocols qt6-base-private-dev prometheus-cpp-dev"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
    missing=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $p"
    done
    if [ -n "$missing" ]; then
        echo "Installing:$missing"
        as_root apt-get update
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
    fi
}

configure() {
    dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR="${TARN_WERROR:-OFF}" "$@"
}

build() {
    configure "$@"
    cmake --build "$dir"
}

# Bookworm's xdotool ends a search with an X error (BadWindow) when any window goes while it
# looks, as Wine's windows come and go while a program starts: a failed search is tried again.
window_named() {
    window_until=$(($(date +%s) + ${2:-60}))
    while :; do
        window_found=$(xdotool search --name "$1" 2>/dev/null | head -n 1) || window_found=
        [ -z "$window_found" ] || {
            echo "$window_found"
            return 0
        }
        [ "$(date +%s)" -lt "$window_until" ] || return 1
        sleep 0.1
    done
}

logged() {
    logged_to=$1
    shift
    if "$@" >"$logged_to" 2>&1; then return 0; else logged_status=$?; fi
    echo "  $1: exit status $logged_status; the last of what it wrote:"
    tail -n 40 "$logged_to" | sed 's/^/  | /'
    return $logged_status
}
