# Qt for the Windows build: qtbase from Debian's own qt6-base source, cross-built with MinGW-w64.
# Sourced by tools/windows from the project root.
#   qt_windows_dir      sets qt_windows to where this recipe's Qt is installed
#   ensure_qt_windows   the same, building it first when the cache lacks it, and holds it in
#                       use (a shared lock) until the calling shell ends
# The build lives outside the clone, in a folder named after a hash of the recipe (this file
# down to the cache's part below, and the toolchain file), so that any change to the recipe
# builds afresh and nothing else does.

qt_version=6.4.2

# Only what the panel and its tests need: Core, Gui, Widgets, Network (the control socket's
# local socket, a named pipe), Test, the windows platform and the windowsvista style, so that
# buttons and boxes look like the machine's own. Widgets, models, formats and services that
# nothing here uses are left out, which shortens the build (the item views, tabs and the input
# dialog stay: the windowsvista style needs them).
# Direct2D off needs DirectWrite 3 off, or the platform plugin fails to link; Debian's source
# lacks wintab.
qt_features_off="sql printsupport concurrent xml tabletevent direct2d directwrite3
    androiddeployqt imageformatplugin movie pdf textmarkdownreader textmarkdownwriter
    textodfwriter undocommand undostack undogroup systemtrayicon sessionmanager
    graphicsview graphicseffect mdiarea calendarwidget datetimeedit colordialog fontdialog
    fontcombobox filedialog wizard undoview columnview datawidgetmapper keysequenceedit dial
    lcdnumber toolbox splashscreen commandlinkbutton syntaxhighlighter
    errormessage progressdialog
    style-stylesheet style-fusion dockwidget statusbar splitter textbrowser
    scroller timezone mimetype filesystemwatcher filesystemmodel sharedmemory systemsemaphore
    commandlineparser proxymodel stringlistmodel xmlstream gif ico picture"
# Optimised for size: -Os in place of -O3, which Qt forces on Core and Gui otherwise. No
# HarfBuzz: the panel's texts are Latin, which Qt lays out with the font's own kerning; the
# bundled HarfBuzz alone cost an eighth of the build.
qt_configure() {
    # shellcheck disable=SC2046 # one word per feature
    "$1/configure" -prefix "$2" -xplatform win32-g++ -qt-host-path /usr -release \
        -opensource -confirm-license -nomake examples -nomake tests \
        -no-opengl -no-dbus -no-icu -no-zstd -no-vulkan -no-freetype -no-fontconfig \
        -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-doubleconversion -no-harfbuzz \
        -optimize-size \
        $(printf -- '-no-feature-%s ' $qt_features_off) \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$2/mingw-w64.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
}

# Fetches the source package through an apt set-up of its own: the machine's archive entries
# as deb-src, with lists and downloads in a temporary folder, so /etc/apt and /var stay as found.
qt_fetch_source() {
    into=$1
    conf="$into/apt"
    mkdir -p "$conf/sources.list.d" "$conf/parts" "$conf/state/lists/partial" \
        "$conf/cache/archives/partial"
    : >"$conf/sources.list"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$conf/sources.list"
    fi
    for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        case $f in
        *.list) sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" ;;
        *.sources) sed 's/^Types:.*/Types: deb-src/' "$f" ;;
        esac >"$conf/sources.list.d/$(basename "$f")"
    done
    # the machine's settings (proxies and the like), without its hooks that would run on update
    for f in /etc/apt/apt.conf.d/*; do
        [ -f "$f" ] && ln -s "$f" "$conf/parts/$(basename "$f")"
    done
    cat >"$conf/parts/zz-private" <<CONF
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
#clear DPkg::Pre-Invoke;
#clear DPkg::Post-Invoke;
CONF
    cat >"$conf/apt.conf" <<CONF
Dir::Etc::SourceList "$conf/sources.list";
Dir::Etc::SourceParts "$conf/sources.list.d";
Dir::Etc::parts "$conf/parts";
Dir::State "$conf/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$conf/cache";
CONF
    # some entries may offer no sources; the fetch below says whether Qt's did
    APT_CONFIG="$conf/apt.conf" apt-get -q update || true
    (cd "$into" && APT_CONFIG="$conf/apt.conf" apt-get -q source qt6-base) || return 1
    source=$(find "$into" -mindepth 1 -maxdepth 1 -type d -name "qt6-base-$qt_version*")
    [ -n "$source" ] || {
        echo "Debian's qt6-base source is not Qt $qt_version" >&2
        return 1
    }
}

# --- The cache: not part of the recipe's hash ----------------------------------------------
# Runs share the cache as they share the USB guest's image: each holds qt-windows.lock shared
# while it uses a Qt of it, one builds a recipe while others wait for it (the recipe's own lock),
# and builds of other recipes are pruned only under the lock taken alone, when no run is on.

qt_windows_dir() {
    recipe=$(sed '/^# --- The cache/,$d' tools/qt-windows.sh | cat - tools/mingw-w64.cmake |
        sha256sum | cut -c1-16)
    qt_windows_cache="${XDG_CACHE_HOME:-$HOME/.cache}/tarn-usbio"
    qt_windows="$qt_windows_cache/qt-$qt_version-mingw-$recipe"
}

# What tools/windows and the tests take from the prefix: a prefix marked complete holds them.
qt_windows_complete() {
    [ -f "$1/.complete" ] && [ -f "$1/mingw-w64.cmake" ] &&
        [ -f "$1/lib/cmake/Qt6/qt.toolchain.cmake" ] && [ -f "$1/bin/Qt6Test.dll" ] &&
        [ -f "$1/bin/Qt6Core.dll" ] && [ -f "$1/bin/Qt6Gui.dll" ] &&
        [ -f "$1/bin/Qt6Widgets.dll" ] && [ -f "$1/bin/Qt6Network.dll" ] &&
        [ -f "$1/plugins/platforms/qwindows.dll" ] &&
        [ -f "$1/plugins/styles/qwindowsvistastyle.dll" ]
}

# Held shared on descriptor 9 until the shell ends (its programs inherit it).
qt_windows_hold() {
    [ -z "${qt_windows_held:-}" ] || return 0
    mkdir -p "$qt_windows_cache"
    exec 9>>"$qt_windows_cache/qt-windows.lock"
    if flock -x -n 9; then
        # Builds of other recipes unused for a week go, and what interrupted builds left.
        for old in "$qt_windows_cache"/qt-*-mingw-*; do
            [ -e "$old" ] && [ "$old" != "$qt_windows" ] || continue
            case $old in
            *.lock) [ -e "${old%.lock}" ] || rm -f "$old" ;;
            *) [ -z "$(find "$old" -maxdepth 0 -mtime +7)" ] || rm -rf --one-file-system "$old" ;;
            esac
        done
    fi
    flock -s 9
    qt_windows_held=1
}

ensure_qt_windows() {
    qt_windows_dir
    qt_windows_hold
    touch -c "$qt_windows" # in use: kept from the pruning of other recipes' runs
    if qt_windows_complete "$qt_windows"; then
        echo "Qt for Windows: reusing $qt_windows"
        return
    fi
    # One run builds; another run of the same recipe waits here, then reuses what it built.
    exec 8>>"$qt_windows.lock"
    flock -x 8
    if qt_windows_complete "$qt_windows"; then
        exec 8>&-
        echo "Qt for Windows: reusing $qt_windows, built by another run"
        return
    fi
    echo "Qt for Windows: building $qt_version into $qt_windows"
    started=$(date +%s)
    work=$(mktemp -d)
    # What is there is an interrupted build's: no run uses a prefix that is not complete.
    rm -rf --one-file-system "$qt_windows"
    mkdir -p "$qt_windows"
    cp tools/mingw-w64.cmake "$qt_windows/" # the installed Qt refers to it: keep it beside it
    if qt_fetch_source "$work" && mkdir "$work/build" &&
        (cd "$work/build" && qt_configure "$source" "$qt_windows" >configure.log 2>&1) &&
        cmake --build "$work/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
            >"$work/build/build.log" 2>&1 &&
        cmake --install "$work/build" >/dev/null; then
        touch "$qt_windows/.complete"
    fi
    if ! qt_windows_complete "$qt_windows"; then
        tail -n 30 "$work/build/configure.log" 2>/dev/null
        grep -m5 -A10 -E 'FAILED:|error:' "$work/build/build.log" 2>/dev/null
        rm -rf "$work" "$qt_windows"
        exec 8>&-
        echo "Qt for Windows: the build failed" >&2
        return 1
    fi
    rm -rf "$work"
    exec 8>&-
    echo "Qt for Windows: built in $(($(date +%s) - started)) s"
}
