#!/usr/bin/env bash
# Makes the README's pictures: the sample before and after the filter, and the options dialog as Xvfb shows
# it, a photograph with regions. Needs a built Windows preset (make build-windows), python3-skimage and x11-utils
# for finding the dialog's window.
set -euo pipefail
cd "$(dirname "$0")/.."
harness=build/windows/harness
bin=build/windows/bin
run() { ZQ_HARNESS_DIR="$PWD/$harness" tests/harness/wine-run "$@"; }
tests/harness/wine-setup "$harness" >/dev/null
mkdir -p docs
run "$bin/make_sample.exe" docs/sample.png 960 640
run "$bin/zqhost.exe" apply docs/sample.png docs/sample-mosaic.png --block 16x16 --quiet
# A photograph with only the face and the name badge pixelated (Debian's python3-skimage pictures).
run "$bin/zqhost.exe" apply /usr/lib/python3/dist-packages/skimage/data/astronaut.png docs/astronaut-regions.jpg \
  --region 170,65,100,115 --region 276,338,56,40 --block 10x10 --jpeg-quality 90 --quiet

settings=$(mktemp -d)
run "$bin/zqhost.exe" options --settings "$settings" >/dev/null &
host=$!
export DISPLAY=":$(cat "$harness/display")"
window=""
for _ in $(seq 1 200); do # up to 20 s for the dialog to be mapped
  window=$(xwininfo -root -tree | awk '/"\xe3\x83\xa2\xe3\x82\xb6\xe3\x82\xa4\xe3\x82\xaf"/ {print $1; exit}')
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then echo "docs-pictures: the dialog did not appear" >&2; kill "$host"; exit 1; fi
import -window "$window" docs/options-dialog.png
kill "$host" 2>/dev/null || true
wait "$host" 2>/dev/null || true
rm -rf "$settings"
echo "docs-pictures: docs/sample.png, docs/sample-mosaic.png, docs/astronaut-regions.jpg, docs/options-dialog.png"
