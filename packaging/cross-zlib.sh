#!/usr/bin/env bash
# Puts Debian's zlib and libdeflate for another architecture where that
# architecture's cross compiler looks for them (/usr/TRIPLET/include and
# /usr/TRIPLET/lib): the headers and static libraries of zlib1g-dev:ARCH
# and libdeflate-dev:ARCH, downloaded with apt-get and unpacked, not
# installed (a foreign architecture's package need not match this
# machine's version). Run as root:
#
#   packaging/cross-zlib.sh arm64:aarch64-linux-gnu armel:arm-linux-gnueabi
set -euo pipefail

wanted=()
for pair in "$@"; do
    triplet=${pair#*:}
    [ -f "/usr/$triplet/lib/libz.a" ] && [ -f "/usr/$triplet/lib/libdeflate.a" ] ||
        wanted+=("$pair")
done
[ "${#wanted[@]}" -gt 0 ] || exit 0

added=0
for pair in "${wanted[@]}"; do
    arch=${pair%%:*}
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        dpkg --add-architecture "$arch"
        added=1
    fi
done
[ "$added" = 0 ] || apt-get update -q

work=$(mktemp -d)
chmod 755 "$work" # apt downloads as its own user
trap 'rm -rf "$work"' EXIT
for pair in "${wanted[@]}"; do
    arch=${pair%%:*}
    triplet=${pair#*:}
    (cd "$work" && apt-get download -q "zlib1g-dev:$arch" "libdeflate-dev:$arch")
    dpkg-deb -x "$work"/zlib1g-dev_*_"$arch".deb "$work/$arch"
    dpkg-deb -x "$work"/libdeflate-dev_*_"$arch".deb "$work/$arch"
    mkdir -p "/usr/$triplet/include" "/usr/$triplet/lib"
    cp "$work/$arch/usr/include/zlib.h" "$work/$arch/usr/include/zconf.h" \
        "$work/$arch/usr/include/libdeflate.h" "/usr/$triplet/include/"
    cp "$work/$arch"/usr/lib/*/libz.a "$work/$arch"/usr/lib/*/libdeflate.a "/usr/$triplet/lib/"
    echo "zlib and libdeflate for $arch: /usr/$triplet/lib/libz.a, libdeflate.a"
done
