# The guest's image, sourced by .ci/usb-vm and .ci/service; its text is part of the image's
# cache key.
#   usb_vm_image DIR DEB [OPTION...]  makes DIR/root.img, DIR/vmlinuz and DIR/initrd.img,
#                                     OPTIONs (mmdebstrap's) adding to the recipe
#   usb_vm_cached_image DEB LOG [OPTION...]  sets image to the folder of the cached image of
#                                     that recipe, made first where missing (its output in LOG)
#
# Debian 12 with Debian's own kernel, the panel's dependencies as apt brings them for the
# package DEB (the package itself is removed again: every run installs the fresh one), the
# Qt Test library the checks link, udev (which gives the serial ports to the dialout group as
# on a desktop), and a user of that group. The archive is the one this machine's apt is set
# up for; the machine's own package cache spares downloading what it already holds. Kernel
# modules for hardware the guest has not (the boot's own are in the initramfs), manuals and
# translations are left out of the image.
usb_vm_packages="mount linux-image-amd64 initramfs-tools zstd kmod udev libqt6test6"

usb_vm_image() {
    dir=$1
    deb=$2
    shift 2
    sources=
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources; do
        [ -s "$list" ] && sources="$sources $list"
    done
    mmdebstrap --variant=apt --include="$(echo $usb_vm_packages | tr ' ' ,)" \
        --skip=download/empty \
        --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
        --setup-hook='cp -l /var/cache/apt/archives/*.deb "$1/var/cache/apt/archives/" \
                      2>/dev/null || true' \
        --customize-hook="copy-in $deb /tmp" \
        --customize-hook='chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
                          DEBIAN_FRONTEND=noninteractive \
                          apt-get install -y -q -o APT::Install-Recommends=true "/tmp/'"$(basename "$deb")"'"' \
        --customize-hook='chroot "$1" dpkg --remove tarn-usbio' \
        --customize-hook='rm -f "$1"/tmp/*.deb' \
        --customize-hook='chroot "$1" useradd --create-home --groups dialout tester' \
        --customize-hook="copy-in .ci/usb-vm-guest/tarn-init /usr/sbin" \
        --customize-hook='chmod 755 "$1/usr/sbin/tarn-init"' \
        "$@" bookworm "$dir/root" $sources
    for modules in "$dir"/root/lib/modules/*; do
        find "$modules/kernel/drivers" -mindepth 1 -maxdepth 1 -type d \
            ! -name usb ! -name virtio ! -name char ! -name block ! -name tty \
            -exec rm -rf {} +
        find "$modules/kernel/net" -mindepth 1 -maxdepth 1 -type d ! -name 9p -exec rm -rf {} +
        rm -rf "$modules/kernel/sound"
        chroot "$dir/root" depmod "$(basename "$modules")"
    done
    rm -rf "$dir"/root/usr/share/doc/* "$dir"/root/usr/share/man/* "$dir"/root/usr/share/locale/*
    cp "$dir"/root/boot/vmlinuz-* "$dir/vmlinuz"
    cp "$dir"/root/boot/initrd.img-* "$dir/initrd.img"
    truncate -s 1536M "$dir/root.img"
    mkfs.ext4 -q -F -L tarn-guest -d "$dir/root" "$dir/root.img"
    rm -rf --one-file-system "$dir/root"
}

usb_vm_cached_image() {
    deb=$1
    log=$2
    shift 2
    # The image's key: its recipe, the guest's init, what the package needs, the archive.
    needs=$(dpkg-deb -f "$deb" Depends Recommends)
    key=$(cat .ci/usb-vm-guest/image.sh .ci/usb-vm-guest/tarn-init \
        .ci/usb-vm-guest/tarn-checks.service /etc/apt/sources.list \
        /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
        { cat; echo "$needs"; echo "$@"; } | sha256sum | cut -c1-16)
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarn-usbio
    image=$cache/usb-vm-$key
    mkdir -p "$cache"
    # Held shared until the run ends; taken alone only to prune, when no other run is on.
    exec 9>>"$cache/usb-vm.lock"
    if flock -x -n 9; then
        # Images of other recipes unused for a week, and what interrupted runs left a day ago,
        # go.
        find "$cache" -maxdepth 1 \( -name 'usb-vm-new.*' -mtime +1 -o \
            -name 'usb-vm-*' ! -name "usb-vm-$key" -mtime +7 \) \
            -exec rm -rf --one-file-system {} + 2>/dev/null || true
    fi
    flock -s 9
    # In use from now on (only a folder that is there: touch -c makes no file).
    touch -c "$image" 2>/dev/null || true
    usb_vm_complete "$image" && return
    echo "usb-vm: making the guest's image $image"
    new=$(mktemp -d "$cache/usb-vm-new.XXXXXX")
    usb_vm_image "$new" "$deb" "$@" >"$log" 2>&1 || {
        tail -n 40 "$log"
        rm -rf --one-file-system "$new"
        exit 1
    }
    # Another run may have made the same image meanwhile: either will do. What is there and
    # incomplete (an older run's empty file, say) goes first, or the move would fail forever.
    usb_vm_complete "$image" || rm -rf --one-file-system "$image"
    mv -T "$new" "$image" 2>/dev/null || rm -rf --one-file-system "$new"
    usb_vm_complete "$image" || {
        echo "usb-vm: FAILED: the image $image is incomplete after the move"
        exit 1
    }
    echo "usb-vm: image made in $(elapsed)"
}

usb_vm_complete() { [ -f "$1/root.img" ] && [ -f "$1/vmlinuz" ] && [ -f "$1/initrd.img" ]; }
