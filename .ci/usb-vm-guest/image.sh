# The guest's image, sourced by .ci/usb-vm; its text is part of the image's cache key.
#   usb_vm_image DIR DEB  makes DIR/root.img, DIR/vmlinuz and DIR/initrd.img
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
    set --
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources; do
        [ -s "$list" ] && set -- "$@" "$list"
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
        bookworm "$dir/root" "$@"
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
