#!/bin/sh
# Packs a release archive (.tar.gz or .zip) again so that it tells nothing
# of who made it, where or when: entries in sorted order, owned by 0:0 in a
# tarball and without the Unix extra fields (owners, times) in a zip, every
# time SOURCE_DATE_EPOCH, the same modes whatever the umask.
#   packaging/repack.sh ARCHIVE EPOCH     (needs GNU tar, gzip, zip)
set -eu
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
epoch=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -E chdir "$work" cmake -E tar xf "$archive"
chmod -R u+rwX,go+rX,go-w "$work"
find "$work" -exec touch -h -d "@$epoch" {} +
cd "$work"
rm -f "$archive"
case "$archive" in
*.tar.gz)
    LC_ALL=C tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
        --format=gnu -cf - -- * | gzip -9 -n >"$archive"
    ;;
*.zip)
    find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC0 zip -X -q -9 -@ "$archive"
    ;;
*)
    echo "repack.sh: $archive is neither a .tar.gz nor a .zip" >&2
    exit 1
    ;;
esac
