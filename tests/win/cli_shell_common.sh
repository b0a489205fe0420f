# What the shell tests of scripts/zqhost share, sourced by each: the paths, a scratch folder removed on exit
# (and a bind mount a test records in $mounted), pass/fail counting, the Wine harness and its display.
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/windows/bin"
zqhost="$root/scripts/zqhost"
export ZQ_HARNESS_DIR="$root/build/windows/harness"
work=$(mktemp -d)
mounted=
cleanup() {
  [ -z "$mounted" ] || umount "$mounted"
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

"$root/tests/harness/wine-setup" "$ZQ_HARNESS_DIR" >/dev/null
# The harness's display, as every other test has it: scripts/zqhost would otherwise run Wine with none,
# and a desktop process that Wine starts for zqhost's first window would then stay without one for a while,
# failing the dialogs of the tests after this one.
ZQ_DISPLAY=":$(cat "$ZQ_HARNESS_DIR/display")"
export ZQ_DISPLAY
