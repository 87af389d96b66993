#!/usr/bin/env bash
# Puts the source of Debian's zlib in FOLDER (default /usr/local/src/zlib),
# for the builds that compile its inflate themselves, freestanding: the
# page's and the MS-DOS program's. The source comes from Debian's archive through apt-get, which
# checks it against the archive's signed index; a list of Debian's
# sources is added for it where apt has none. Run as root:
#
#   packaging/zlib-source.sh [FOLDER]
set -euo pipefail

folder=${1:-/usr/local/src/zlib}
[ -f "$folder/inflate.c" ] && exit 0

if ! apt-get source --print-uris -q zlib >/dev/null 2>&1; then
    . /etc/os-release
    cat >/etc/apt/sources.list.d/kalstern-zlib-source.sources <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt-get update -q
fi

work=$(mktemp -d)
# apt downloads as its own user, where it has one.
chown _apt "$work" 2>/dev/null || chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source --download-only -q zlib)
mkdir -p "$folder"
tar -xf "$work"/zlib_*.orig.tar.* -C "$folder" --strip-components=1
echo "zlib's source: $folder"
