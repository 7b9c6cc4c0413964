# Roots for the ARM builds, sourced from the project root after tools/setup.sh:
#   cross_root              makes or finds the cached amd64 root that cross-builds for arm64 and
#                           armhf (Debian's cross compilers, both architectures' Qt through
#                           multiarch, QEMU 10 from bookworm-backports); sets $root
#   bare_root ARCH DEB      makes or finds the cached ARCH-only root holding what the package DEB
#                           depends on, made under emulation (after cross_root); sets $root
#   emulated ROOT CMD...    runs CMD in ROOT (/: on this machine), with the project folder at its
#                           own path and, where $cross_binfmt is yes, ARM programs handed to the
#                           cross root's QEMU (after cross_root); ROOT itself is never changed;
#                           CMD finds TARN_ARM_BINFMT=off in its environment where they are not
#   cross_binfmt            set by cross_root: yes when ARM programs can start ARM programs here,
#                           else no, with the reason in $cross_binfmt_why
# Everything runs in user, mount and pid namespaces of its own: the machine's apt configuration,
# dpkg architectures and binfmt_misc registrations stay as they are. Roots are cached under
# ${XDG_CACHE_HOME:-~/.cache}/tarn-usbio/, each in a folder named after a hash of its recipe.

cross_arches="arm64 armhf"
cross_cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarn-usbio

# The Debian archive this machine's apt uses, as one-line sources for bookworm, its updates, its
# security archive and bookworm-backports (for QEMU 10: bookworm's 7.2 cannot start a process
# for Qt). Other archives the machine knows are left out: they need not carry ARM packages.
cross_sources() {
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources; do
        [ -s "$list" ] && cat "$list" && echo
    done | awk '
        function take(uris, suites,   u, s, i, j) {
            split(uris, u, " "); split(suites, s, " ")
            for (i in s)
                if (s[i] ~ /^bookworm(-updates|-security)?$/)
                    for (j in u) print "deb " u[j] " " s[i] " main"
            if (suites ~ /(^| )bookworm( |$)/)
                for (j in u) print "deb " u[j] " bookworm-backports main"
        }
        /^deb[ \t]/ { sub(/\[[^]]*\][ \t]*/, ""); take($2, $3); next }
        /^Types:/ { types = $0 } /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
        /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
        /^Enabled:[ \t]*no/ { uris = "" }
        /^[ \t]*$/ { if (types ~ /(^|[ :])deb( |$)/ && uris != "") take(uris, suites)
                     types = uris = suites = "" }
        END { if (types ~ /(^|[ :])deb( |$)/ && uris != "") take(uris, suites) }' |
        sort -u
}

# $1: a name; $2: the recipe's text. Sets $root to the cached root of that recipe, or $new to
# a fresh folder to make it in (then call cross_keep).
cross_cached() {
    key=$(printf '%s' "$2" | sha256sum | cut -c1-16)
    root=$cross_cache/$1-$key
    mkdir -p "$cross_cache"
    # What interrupted runs left, and roots of other recipes unused for a week, go; a running
    # stage marked its root at its start.
    find "$cross_cache" -maxdepth 1 \( -name "$1-new.*" -mmin +1440 -o \
        -name "$1-*" ! -name "$1-$key" ! -name "$1-new.*" -mtime +7 \) \
        -exec rm -rf --one-file-system {} + 2>/dev/null || true
    if [ -f "$root/.made" ]; then
        touch -c "$root"
        new=""
    else
        new=$(mktemp -d "$cross_cache/$1-new.XXXXXX")
    fi
}

# Moves the root made in $new into place; another run may have made the same one meanwhile,
# and either will do.
cross_keep() {
    touch "$new/.made"
    mv -T "$new" "$root" 2>/dev/null || rm -rf --one-file-system "$new"
}

# What a cross build for the architectures $@ needs: the build machine's tools and compilers,
# and the development packages of setup.sh's list for each target.
cross_packages() {
    for a in "$@"; do echo "crossbuild-essential-$a"; done
    echo qt6-base-dev-tools dpkg-dev file
    for p in $base_packages; do
        case $p in
        # Not for two architectures in one root: it needs civetweb's program, which is not
        # multi-arch. The cross builds leave the metrics page out.
        g++ | prometheus-cpp-dev) ;;
        *-dev) for a in "$@"; do echo "$p:$a"; done ;;
        *) echo "$p" ;;
        esac
    done
}

# A decimal-comma locale proves the number rules ignore it.
cross_locale="localedef -i de_DE -f UTF-8 de_DE.UTF-8"

# A binfmt_misc of a user namespace's own, which hands ARM programs to QEMU, needs Linux 6.7 or
# later. Without it the test programs still run, each through QEMU directly, but a program
# they start that is ARM too cannot start. TARN_ARM_BINFMT=off acts as such a kernel does.
cross_binfmt_probe() {
    cross_binfmt=no
    if [ "${TARN_ARM_BINFMT:-}" = off ]; then
        cross_binfmt_why="TARN_ARM_BINFMT=off, as on a kernel older than 6.7"
    elif unshare --user --map-root-user --mount --pid --fork sh -c 'mount -t proc proc /proc &&
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc' 2>/dev/null; then
        cross_binfmt=yes
    else
        cross_binfmt_why="Linux $(uname -r) gives a user namespace no binfmt_misc of its own"
        cross_binfmt_why="$cross_binfmt_why (6.7 and later do)"
    fi
    [ $cross_binfmt = yes ] ||
        cross_binfmt_why="$cross_binfmt_why: ARM programs cannot start ARM programs"
}

cross_root() {
    cross_binfmt_probe
    cross_needs="$(cross_packages $cross_arches | tr '\n' ' ') locales qemu-user/bookworm-backports"
    cross_cached cross "$cross_needs $cross_locale
$(sed -n '/^cross_make()/,/^}/p' tools/cross-root.sh)
$(cross_sources)"
    cross_bin=$root/usr/bin
    [ -z "$new" ] && return 0
    echo "cross-root: making $root"
    cross_start=$(date +%s)
    cross_make "$new" "$cross_needs" --architectures=amd64,arm64,armhf \
        --customize-hook="chroot \"\$1\" $cross_locale" || return 1
    cross_keep
    echo "cross-root: made in $(($(date +%s) - cross_start)) s, $(du -sm "$root" | cut -f1) MB"
}

# $1: the folder; $2: the packages; the rest: mmdebstrap's options. The machine's package cache,
# linked in, spares downloading what it already holds; apt's lists stay, so that apt can
# install into the root later without the network.
cross_make() {
    dir=$1
    packages=$(echo $2 | tr ' ' ,)
    shift 2
    cross_sources >"$dir.list"
    mmdebstrap --variant=apt --aptopt='APT::Install-Recommends "false"' \
        --skip=download/empty --skip=cleanup/apt/lists \
        --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
        --setup-hook='cp -l /var/cache/apt/archives/*.deb "$1/var/cache/apt/archives/" \
                      2>/dev/null || true' \
        --include="$packages" "$@" bookworm "$dir" "$dir.list" >"$dir.log" 2>&1 || {
        tail -n 40 "$dir.log"
        rm -rf --one-file-system "$dir" "$dir.list" "$dir.log"
        return 1
    }
    rm -f "$dir.list" "$dir.log"
}

emulated() {
    target=$1
    shift
    scratch=$(mktemp -d)
    # The namespace's ids 0 to 65535 are the machine's own, so that files keep their owners and
    # a test can still drop to nobody; only root may write such a map, so it is written from
    # here once the namespace is there.
    unshare --user --mount --pid --fork --kill-child -- sh -c '
        set -eu
        while [ "$(id -u)" != 0 ]; do sleep 0.01; done
        bin=$1 target=$2 scratch=$3 project=$4 werror=$5 binfmt=$6
        shift 6
        mount -t proc proc /proc
        [ $binfmt = no ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
        # As Debian'"'"'s qemu-user-binfmt registers them; F: QEMU is opened here, once, so
        # that it serves in any root.
        mask="\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"
        [ $binfmt = yes ] && for entry in "arm 01 28" "aarch64 02 b7"; do
            set -- $entry "$@"
            printf ":qemu-%s:M::\\x7fELF\\x%s\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x%s\\x00:%s:%s:POF\n" \
                "$1" "$2" "$3" "$mask" "$bin/qemu-$1" >/proc/sys/fs/binfmt_misc/register
            shift 3
        done
        arm_binfmt=on
        [ $binfmt = yes ] || arm_binfmt=off
        set -- env TARN_WERROR="$werror" TARN_ARM_BINFMT=$arm_binfmt \
            ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
            ${CTEST_PARALLEL_LEVEL:+CTEST_PARALLEL_LEVEL=$CTEST_PARALLEL_LEVEL} "$@"
        [ "$target" = / ] && exec "$@"
        m=$scratch/root
        mkdir "$scratch/upper" "$scratch/work" "$m"
        mount -t overlay overlay \
            -o "userxattr,lowerdir=$target,upperdir=$scratch/upper,workdir=$scratch/work" "$m"
        mount -t proc proc "$m/proc"
        [ $binfmt = no ] || mount -t binfmt_misc binfmt_misc "$m/proc/sys/fs/binfmt_misc"
        mount --rbind /sys "$m/sys"
        mount -t tmpfs tmpfs "$m/tmp"
        # A /dev of its own, with pseudo-terminals of its own: links a check makes there (the
        # simulator as /dev/ttyACM0) stay in the root.
        mount -t tmpfs -o mode=755 tmpfs "$m/dev"
        for node in null zero full random urandom tty; do
            touch "$m/dev/$node"
            mount --bind "/dev/$node" "$m/dev/$node"
        done
        mkdir "$m/dev/pts" "$m/dev/shm"
        mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$m/dev/pts"
        ln -s pts/ptmx "$m/dev/ptmx"
        mount -t tmpfs tmpfs "$m/dev/shm"
        mkdir -p "$m$project"
        mount --bind "$project" "$m$project"
        exec chroot "$m" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp \
            sh -c "cd \"\$0\" && exec \"\$@\"" "$project" "$@"
    ' sh "$cross_bin" "$target" "$scratch" "$PWD" "${TARN_WERROR:-OFF}" "${cross_binfmt:-no}" \
        "$@" &
    ns=$!
    while [ "$(readlink /proc/$ns/ns/user 2>/dev/null)" = "$(readlink /proc/self/ns/user)" ]; do
        kill -0 $ns 2>/dev/null || break
        sleep 0.01
    done
    echo '0 0 65536' >/proc/$ns/uid_map
    echo '0 0 65536' >/proc/$ns/gid_map
    status=0
    wait $ns || status=$?
    rm -rf --one-file-system "$scratch"
    return $status
}

# $1: the architecture; $2: the package. What the package depends on and recommends is in the
# root already, with the X server and xdotool that .ci/installed-check adds, so that installing
# the package itself is all that is left.
bare_root() {
    bare_needs=$(dpkg-deb -f "$2" Depends Recommends | sed 's/^[A-Za-z-]*: *//' | tr , '\n' |
        sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep . | sort -u | tr '\n' ' ')
    cross_cached "bare-$1" "$1 $bare_needs xvfb xdotool
$(sed -n '/^cross_make()/,/^}/p' tools/cross-root.sh)
$(cross_sources)"
    [ -z "$new" ] && return 0
    echo "bare-root: making $root"
    cross_start=$(date +%s)
    emulated / sh -c '. tools/cross-root.sh && cross_make "$@"' sh "$new" \
        "$bare_needs xvfb xdotool" --architectures="$1" || return 1
    cross_keep
    echo "bare-root: made in $(($(date +%s) - cross_start)) s, $(du -sm "$root" | cut -f1) MB"
}
