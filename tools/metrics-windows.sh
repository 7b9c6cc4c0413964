# The metrics page's libraries for the Windows build: prometheus-cpp's core and pull parts and
# civetweb (both MIT), from Debian's own source packages, cross-built with MinGW-w64 as static
# libraries. Sourced by tools/windows from the project root, after tools/qt-windows.sh.
#   ensure_metrics_windows  sets metrics_windows to where this recipe's libraries are
#                           installed, building them first when the cache lacks them; the
#                           shared lock of qt-windows.sh keeps them from the pruning meanwhile
# As Qt's, the build lives outside the clone, in a folder named after a hash of this recipe
# (this file down to its cache part, and the toolchain file).

# IPv6 on, unlike Debian's own civetweb; no TLS, no server program, no tests, no compression.
metrics_configure() {
    cmake -S "$1/civetweb-1.15+dfsg" -B "$1/civetweb" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/tools/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$2" \
        -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_SHARED_LIBS=OFF -DCIVETWEB_ENABLE_CXX=ON \
        -DCIVETWEB_ENABLE_IPV6=ON -DCIVETWEB_ENABLE_SSL=OFF -DCIVETWEB_BUILD_TESTING=OFF \
        -DCIVETWEB_ENABLE_SERVER_EXECUTABLE=OFF -DCIVETWEB_INSTALL_EXECUTABLE=OFF &&
        cmake --build "$1/civetweb" && cmake --install "$1/civetweb" &&
        cmake -S "$1/prometheus-cpp-1.0.1" -B "$1/prometheus" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$PWD/tools/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$2" \
            -DCMAKE_FIND_ROOT_PATH="/usr/x86_64-w64-mingw32;$2" -DCMAKE_PREFIX_PATH="$2" \
            -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_SHARED_LIBS=OFF -DENABLE_PUSH=OFF \
            -DENABLE_PULL=ON -DENABLE_COMPRESSION=OFF -DENABLE_TESTING=OFF \
            -DUSE_THIRDPARTY_LIBRARIES=OFF -DGENERATE_PKGCONFIG=OFF &&
        cmake --build "$1/prometheus" && cmake --install "$1/prometheus"
}

# The source packages through an apt set-up of its own, as tools/qt-windows.sh fetches Qt's.
metrics_fetch_source() {
    conf="$1/apt"
    mkdir -p "$conf/sources.list.d" "$conf/parts" "$conf/state/lists/partial" \
        "$conf/cache/archives/partial"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
    done >"$conf/sources.list"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$conf/sources.list.d/${f##*/}"
    done
    for f in /etc/apt/apt.conf.d/*; do
        [ -f "$f" ] && ln -s "$f" "$conf/parts/${f##*/}"
    done
    printf '#clear %s;\n' APT::Update::Pre-Invoke APT::Update::Post-Invoke \
        APT::Update::Post-Invoke-Success DPkg::Pre-Invoke DPkg::Post-Invoke >"$conf/parts/zz-private"
    printf 'Dir::Etc::SourceList "%s";\nDir::Etc::SourceParts "%s";\nDir::Etc::parts "%s";\n' \
        "$conf/sources.list" "$conf/sources.list.d" "$conf/parts" >"$conf/apt.conf"
    printf 'Dir::State "%s";\nDir::State::status "/var/lib/dpkg/status";\nDir::Cache "%s";\n' \
        "$conf/state" "$conf/cache" >>"$conf/apt.conf"
    APT_CONFIG="$conf/apt.conf" apt-get -q update || true
    (cd "$1" && APT_CONFIG="$conf/apt.conf" apt-get -q source civetweb=1.15+dfsg-4 \
        prometheus-cpp=1.0.1-1)
}

# --- The cache: not part of the recipe's hash ----------------------------------------------

metrics_windows_complete() {
    [ -f "$1/.complete" ] && [ -f "$1/lib/libprometheus-cpp-pull.a" ] &&
        [ -f "$1/lib/libprometheus-cpp-core.a" ] && [ -f "$1/lib/libcivetweb.a" ] &&
        [ -f "$1/lib/libcivetweb-cpp.a" ] && [ -f "$1/lib/cmake/prometheus-cpp/prometheus-cpp-config.cmake" ]
}

ensure_metrics_windows() {
    recipe=$(sed '/^# --- The cache/,$d' tools/metrics-windows.sh | cat - tools/mingw-w64.cmake |
        sha256sum | cut -c1-16)
    qt_windows_hold # the shared lock: builds in use are not pruned
    # named as Qt's builds are, so that qt_windows_hold prunes those of other recipes alike
    metrics_windows="$qt_windows_cache/qt-metrics-mingw-$recipe"
    touch -c "$metrics_windows"
    metrics_windows_complete "$metrics_windows" && return 0
    exec 7>>"$metrics_windows.lock"
    flock -x 7
    if ! metrics_windows_complete "$metrics_windows"; then
        echo "metrics for Windows: building into $metrics_windows"
        work=$(mktemp -d)
        rm -rf --one-file-system "$metrics_windows"
        if metrics_fetch_source "$work" >"$work/fetch.log" 2>&1 &&
            metrics_configure "$work" "$metrics_windows" >"$work/build.log" 2>&1; then
            touch "$metrics_windows/.complete"
        else
            tail -n 30 "$work/fetch.log" "$work/build.log" 2>/dev/null
        fi
        rm -rf "$work"
    fi
    exec 7>&-
    metrics_windows_complete "$metrics_windows" || {
        rm -rf "$metrics_windows"
        echo "metrics for Windows: the build failed" >&2
        return 1
    }
}
