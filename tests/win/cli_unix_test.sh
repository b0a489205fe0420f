#!/usr/bin/env bash
# zqhost through scripts/zqhost, checked from the Linux side of Wine: what SIGTERM and SIGHUP leave behind,
# the mode, owner and symbolic links of an overwritten OUT (with stat and readlink), and a full disk.
# Usage: cli_unix_test.sh signals|files|disk-full   (exit 77: skipped)
set -uo pipefail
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
umask 022
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Windows' temporary folder in the harness prefix, where the private settings folders go.
wintemp="$ZQ_HARNESS_DIR/prefix/drive_c/users/$(id -un)/Temp"
private_folders() { ls -d "$wintemp"/zqhost-* 2>/dev/null | sort; }

"$root/tests/harness/wine-setup" "$ZQ_HARNESS_DIR" >/dev/null
# The harness's display, as every other test has it: scripts/zqhost would otherwise run Wine with none,
# and a desktop process that Wine starts for zqhost's first window would then stay without one for a while,
# failing the dialogs of the tests after this one.
ZQ_DISPLAY=":$(cat "$ZQ_HARNESS_DIR/display")"
export ZQ_DISPLAY
ZQ_HARNESS_DIR="$ZQ_HARNESS_DIR" "$root/tests/harness/wine-run" "$bin/make_sample.exe" "$work/small.png" 64 48 >/dev/null
"$zqhost" apply "$work/small.png" "$work/reference.png" --block 4 --quiet || fail "the reference run"

# Waits up to 30 s for a shell condition.
wait_for() {
  local i
  for i in $(seq 600); do
    eval "$1" && return 0
    sleep 0.05
  done
  return 1
}

signals() {
  ZQ_HARNESS_DIR="$ZQ_HARNESS_DIR" "$root/tests/harness/wine-run" "$bin/make_sample.exe" "$work/big.png" 6000 4000 \
    >/dev/null
  # phase: filtering (the slow stand-in filter, with a private settings folder) or writing (seconds of
  # PNG encoding, its temporary file present); target: scripts/zqhost alone or its whole process group.
  local phase sig target
  while read -r phase sig target; do
    local name="$sig to the $target while $phase"
    local dir="$work/$phase-$sig-$target"
    mkdir -p "$dir"
    local before args
    before=$(private_folders)
    if [ "$phase" = filtering ]; then
      args=(apply "$work/small.png" "$dir/out.png" --block 8 --plugin "$bin/slow_filter.dll")
    else
      args=(apply "$work/big.png" "$dir/out.png" --block 8)
    fi
    setsid "$zqhost" "${args[@]}" >"$dir/log" 2>&1 &
    local pid=$!
    local reached
    if [ "$phase" = filtering ]; then
      reached='[ "$(private_folders)" != "$before" ] && ls "$wintemp"/zqhost-*/zq_mos.dat >/dev/null 2>&1'
    else
      reached='ls "$dir"/.zqhost-*.tmp >/dev/null 2>&1'
    fi
    if ! wait_for "$reached"; then
      fail "$name: the run never got there: $(cat "$dir/log")"
      kill -KILL -- "-$pid" 2>/dev/null
      wait "$pid"
      continue
    fi
    [ "$phase" = filtering ] && sleep 0.5 # into the filter's 30 s
    if [ "$target" = group ]; then kill "-$sig" -- "-$pid"; else kill "-$sig" "$pid"; fi
    local status=0
    wait "$pid" || status=$?
    local left
    left=$(ls -A "$dir" | grep -v '^log$')
    if [ "$status" != 130 ]; then
      fail "$name: exit status $status, not 130: $(cat "$dir/log")"
    elif ! grep -q '^zqhost: interrupted$' "$dir/log"; then
      fail "$name: no 'interrupted' message: $(cat "$dir/log")"
    elif [ -n "$left" ]; then
      fail "$name: left in OUT's folder: $left"
    elif [ "$(private_folders)" != "$before" ]; then
      fail "$name: private settings folder left: $(private_folders)"
    else
      pass "$name"
    fi
  done <<'EOF'
filtering TERM zqhost
filtering HUP group
writing TERM group
writing HUP zqhost
EOF
}

files() {
  # An existing OUT keeps its mode (and owner, where the user may set it); a new one gets the umask's.
  local mode owner
  while read -r mode owner; do
    if [ "$owner" != - ] && [ "$(id -u)" != 0 ]; then
      echo "skipped: mode $mode owned by $owner (needs root)"
      continue
    fi
    local out="$work/mode-$mode.png"
    echo old >"$out"
    chmod "$mode" "$out"
    [ "$owner" = - ] || chown "$owner" "$out"
    local want
    want=$(stat -c '%a %U:%G' "$out")
    if ! "$zqhost" apply "$work/small.png" "$out" --block 4 --quiet; then
      fail "mode $mode: the run failed"
    elif ! cmp -s "$out" "$work/reference.png"; then
      fail "mode $mode: OUT is not the filtered image"
    elif [ "$(stat -c '%a %U:%G' "$out")" != "$want" ]; then
      fail "mode $mode: was $want, is $(stat -c '%a %U:%G' "$out")"
    else
      pass "mode $mode kept$([ "$owner" = - ] || echo ", and the owner $owner")"
    fi
  done <<'EOF'
640 -
600 -
604 -
755 -
2750 -
640 nobody:nogroup
EOF
  "$zqhost" apply "$work/small.png" "$work/new.png" --block 4 --quiet
  [ "$(stat -c %a "$work/new.png")" = 644 ] && pass "a new OUT gets 644 under umask 022" ||
    fail "a new OUT has mode $(stat -c %a "$work/new.png")"

  # OUT a symbolic link: it stays one, with the same text, and the result (and the mode) goes to its target.
  local links="$work/links"
  mkdir -p "$links/real" "$links/elsewhere"
  ln -sfn real/c.png "$links/relative-to-real.png" # the second link of the chain below
  local link target text
  while read -r link target text; do
    rm -f "$links/real/"* "$links/elsewhere/"*
    echo old >"$links/$target"
    chmod 640 "$links/$target"
    ln -sfn "$text" "$links/$link"
    # Every link of a chain, as it was.
    local chain
    chain=$(find "$links" -type l -printf '%p -> %l\n' | sort)
    if ! "$zqhost" apply "$work/small.png" "$links/$link" --block 4 --quiet; then
      fail "link $link -> $text: the run failed"
    elif [ "$(find "$links" -type l -printf '%p -> %l\n' | sort)" != "$chain" ]; then
      fail "link $link -> $text: the links changed: $(find "$links" -type l -printf '%p -> %l\n')"
    elif ! cmp -s "$links/$target" "$work/reference.png"; then
      fail "link $link -> $text: its target $target is not the filtered image"
    elif [ "$(stat -c %a "$links/$target")" != 640 ]; then
      fail "link $link -> $text: the target's mode became $(stat -c %a "$links/$target")"
    elif [ -n "$(find "$links" -name '*.tmp')" ]; then
      fail "link $link -> $text: temporary files left: $(find "$links" -name '*.tmp')"
    else
      pass "link $link -> $text"
    fi
  done <<EOF
relative.png real/t.png real/t.png
absolute.png elsewhere/t.png $links/elsewhere/t.png
chain.png real/c.png relative-to-real.png
EOF
  # A link to nothing: refused, the link kept, nothing created where it points.
  ln -sfn nowhere/missing.png "$links/dangling.png"
  local err status=0
  err=$("$zqhost" apply "$work/small.png" "$links/dangling.png" --block 4 --quiet 2>&1) || status=$?
  if [ "$status" != 2 ] || [ "$err" != "zqhost: cannot write $links/dangling.png: a symbolic link to a file that does not exist" ]; then
    fail "dangling link: status $status, message: $err"
  elif [ "$(readlink "$links/dangling.png")" != nowhere/missing.png ] || [ -e "$links/nowhere" ]; then
    fail "dangling link: changed or written through"
  else
    pass "dangling link refused and kept"
  fi
}

disk_full() {
  local full="$work/full"
  mkdir -p "$full"
  if ! mount -t tmpfs -o size=64k tmpfs "$full" 2>/dev/null; then
    echo "skipped: cannot mount a small tmpfs here (needs root)"
    exit 77
  fi
  mounted=$full
  ZQ_HARNESS_DIR="$ZQ_HARNESS_DIR" "$root/tests/harness/wine-run" "$bin/make_sample.exe" "$work/mid.png" 600 400 \
    >/dev/null
  # A new OUT, and an existing one that must stay as it was; BMP of 600 x 400 is 720 KB, PNG a few KB.
  echo old >"$full/keep.bmp"
  local out status err
  for out in new.bmp keep.bmp; do
    status=0
    err=$("$zqhost" apply "$work/mid.png" "$full/$out" --block 8 --quiet 2>&1) || status=$?
    if [ "$status" != 2 ] || [ "$err" != "zqhost: cannot write $full/$out: disk full" ]; then
      fail "disk full, $out: status $status, message: $err"
    elif [ "$(ls -A "$full")" != keep.bmp ] || [ "$(cat "$full/keep.bmp")" != old ]; then
      fail "disk full, $out: the folder holds $(ls -A "$full")"
    else
      pass "disk full, $out: refused with the reason, nothing left, the old OUT kept"
    fi
  done
  # The same folder still takes what fits.
  "$zqhost" apply "$work/small.png" "$full/small.png" --block 4 --quiet && cmp -s "$full/small.png" "$work/reference.png" &&
    pass "what fits is written" || fail "a small OUT on the same disk"
}

case "${1:-}" in
signals) signals ;;
files) files ;;
disk-full) disk_full ;;
*) echo "usage: $0 signals|files|disk-full" >&2; exit 2 ;;
esac
[ "$failures" = 0 ] && echo "all passed" || echo "$failures failed"
[ "$failures" = 0 ]
