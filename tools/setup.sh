# Shared by ./run, ./test and the CI scripts; sourced from the project root.
#   ensure_packages PKG...   installs the Debian packages that are missing (sudo when not root)
#   configure DIR CMAKE_ARGS...  configures with Ninja; warnings are errors when TARN_WERROR=ON
#   build DIR CMAKE_ARGS...  configures and builds everything

# The Wayland packages and Qt's private headers build the panel's title-bar probe
# (panel/titlebar_wayland.cpp), which asks on Qt's own Wayland connection.
base_packages="cmake ninja-build g++ qt6-base-dev qt6-serialport-dev fonts-liberation2
    libwayland-dev libwayland-bin wayland-protocols qt6-base-private-dev"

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
