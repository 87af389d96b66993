#!/usr/bin/env bash
# Times the web page's check against a bare read of the same file in the
# same page (`file.stream()`), in chromium, firefox-esr and WebKit's
# MiniBrowser (under xvfb-run), on zeros, random bytes and this machine's
# executables laid end to end.
#
#   bench/web.sh [SIZE_MIB]      (default: 256)
#
# Needs chromium, firefox-esr, webkit2gtk-driver, xvfb, node and python3,
# and `npm ci` in tests/web (for the browsers' drivers). Builds the web preset first. Inputs go to a new folder
# under $BENCH_DIR (default /tmp), which is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset web >/dev/null
[ -d tests/web/node_modules/playwright-core ] || (cd tests/web && npm ci --no-audit --no-fund >/dev/null)
mib="${1:-256}"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/kalstern-web-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
for kind in zeros random executables; do
    python3 bench/make_input.py "$kind" "$mib" "$work/$kind.bin"
done
xvfb-run -a node bench/web.mjs "$PWD/build/web/KALSTERN.html" \
    "$work"/zeros.bin "$work"/random.bin "$work"/executables.bin
