#!/usr/bin/env bash
# zqhost through scripts/zqhost, checked from the Linux side of Wine: what SIGTERM and SIGHUP leave behind,
# the mode, owner and symbolic links of an overwritten OUT (with stat and readlink), and a full disk.
# Usage: cli_unix_test.sh signals|files|disk-full|console
set -uo pipefail
. "$(dirname "$0")/cli_shell_common.sh"
umask 022

# Windows' temporary folder in the harness prefix, where the private settings folders go.
wintemp="$ZQ_HARNESS_DIR/prefix/drive_c/users/$(id -un)/Temp"
private_folders() { ls -d "$wintemp"/zqhost-* 2>/dev/null | sort; }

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
  # phase: filtering (the slow stand-in filter, with a private settings folder) or writing (the finished
  # temporary file held before its rename, so the signal lands while it stands, not in a race with an
  # encoder); target: scripts/zqhost alone or its whole process group.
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
      args=(apply "$work/small.png" "$dir/out.png" --block 8)
    fi
    local hold=0
    [ "$phase" = writing ] && hold=30000
    ZQHOST_TEST_HOLD_TEMPORARY_MS=$hold setsid "$zqhost" "${args[@]}" >"$dir/log" 2>&1 &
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
    elif new=$(comm -13 <(echo "$before") <(private_folders)) && [ -n "$new" ]; then
      # Only a folder that was not there before is this run's leftover (one that went is not).
      fail "$name: private settings folder left: $new"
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

# A write that fails part-way: the run says so (status 2, "cannot write OUT: ..."), leaves nothing in OUT's
# folder and keeps an existing OUT as it was; the same folder still takes what fits. The failure comes from a
# file-size limit (RLIMIT_FSIZE, EFBIG), which any user may set, so this runs without root; as root a full
# 64 KB tmpfs (ENOSPC) is tried as well, and the message must then say "disk full".
write_fails() { # NAME FOLDER WORDS: WORDS is the reason the message must give, or - for any
  local name=$1 full=$2 words=$3 out status err
  echo old >"$full/keep.bmp"
  for out in new.bmp keep.bmp; do
    status=0
    err=$("$zqhost" apply "$work/mid.png" "$full/$out" --block 8 --quiet 2>&1) || status=$?
    if [ "$status" != 2 ] || [[ $err != "zqhost: cannot write $full/$out: "* ]] ||
      { [ "$words" != - ] && [ "$err" != "zqhost: cannot write $full/$out: $words" ]; }; then
      fail "$name, $out: status $status, message: $err"
    elif [ "$(ls -A "$full")" != keep.bmp ] || [ "$(cat "$full/keep.bmp")" != old ]; then
      fail "$name, $out: the folder holds $(ls -A "$full")"
    else
      pass "$name, $out: refused with the reason, nothing left, the old OUT kept"
    fi
  done
  "$zqhost" apply "$work/small.png" "$full/small.png" --block 4 --quiet && cmp -s "$full/small.png" "$work/reference.png" &&
    pass "$name: what fits is written" || fail "$name: a small OUT in the same folder"
}

disk_full() {
  ZQ_HARNESS_DIR="$ZQ_HARNESS_DIR" "$root/tests/harness/wine-run" "$bin/make_sample.exe" "$work/mid.png" 600 400 \
    >/dev/null
  # BMP of 600 x 400 is 720 KB, PNG a few KB. The wineserver runs already (wine-setup), outside the limit;
  # SIGXFSZ ignored so that the write fails instead of the process ending.
  mkdir -p "$work/limited"
  local before=$failures
  (
    trap '' XFSZ
    ulimit -f 64
    write_fails "a write past the file-size limit" "$work/limited" -
    exit $((failures - before))
  )
  failures=$((failures + $?))
  if [ "$(id -u)" != 0 ]; then
    echo "not run: the full tmpfs (mounting one needs root); the file-size limit above stands in for it"
    return
  fi
  local full="$work/full"
  mkdir -p "$full"
  mount -t tmpfs -o size=64k tmpfs "$full" || { fail "root, yet no tmpfs could be mounted"; return; }
  mounted=$full
  write_fails "disk full" "$full" "disk full"
}

# The progress line on a real console: zqhost under a pseudo-terminal (`script`) of a given width, with a
# stand-in filter that reports 0 %, 10 % and 100 % and waits for each to be drawn: this test watches the
# terminal's text and tells it (a file drawn-PERCENT in ZQ_STEPS_DRAWN). Every fill must be drawn with the
# cells it stands for, no drawn line may reach the last column (it would wrap), and the run must end well.
console() {
  local width want status drawn
  while read -r width want; do
    local dir="$work/console-$width"
    mkdir -p "$dir"
    status=0
    ZQ_STEPS_DRAWN="Z:${dir//\//\\}" script -qfec "stty cols $width rows 24; '$zqhost' apply '$work/small.png' \
      '$dir/out.png' --block 4 --plugin '$bin/steps_filter.dll'" "$dir/typescript" </dev/null >/dev/null 2>&1 &
    local run=$! fill
    for fill in $want; do
      wait_for 'sed -e "s/\x1b\[[?0-9;]*[A-Za-z]//g" "$dir/typescript" 2>/dev/null | grep -qaF -- "${fill//_/ }"'
      : >"$dir/drawn-$(sed 's/.*_\([0-9]*\)%$/\1/' <<<"$fill")"
    done
    wait "$run" || status=$?
    # The text as drawn: escape sequences out, one redraw a line.
    drawn=$(sed -e 's/\x1b\[[?0-9;]*[A-Za-z]//g' "$dir/typescript" | tr '\r' '\n' | grep -a '%  [0-9.]* s$')
    local missing="" fill
    for fill in $want; do
      grep -qaF -- "${fill//_/ }" <<<"$drawn" || missing="$missing '${fill//_/ }'"
    done
    local long
    long=$(awk -v w="$width" 'length($0) > w - 1' <<<"$drawn" | head -n 1)
    if [ "$status" != 0 ] || ! grep -q 'COMMAND_EXIT_CODE="0"' "$dir/typescript"; then
      fail "console of $width columns: the run failed: $(sed -e 's/\x1b\[[?0-9;]*[A-Za-z]//g' "$dir/typescript" |
        tr -d '\r' | tail -n 5)"
    elif [ ! -s "$dir/out.png" ]; then
      fail "console of $width columns: no OUT"
    elif [ -n "$missing" ]; then
      fail "console of $width columns: never drawn:$missing; drawn: $drawn"
    elif [ -n "$long" ]; then
      fail "console of $width columns: a line of ${#long} columns: '$long'"
    else
      pass "console of $width columns: 0, 10 and 100 % drawn, no line wraps"
    fi
  done <<'EOF2'
80 [..............................]___0% [###...........................]__10% [##############################]_100%
30 [..............]___0% [#.............]__10% [##############]_100%
20 [....]___0% [....]__10% [####]_100%
15 ___0% __10% _100%
EOF2
}

# Names outside the basic plane on a real console (an emoji, a CJK character of plane 2). Wine's console
# host shows each UTF-16 unit of such a character alone, as U+FFFD; the names must come out whole all the
# same, on stdout (the file done) and stderr (the progress line, an error naming the other file), with no
# U+FFFD anywhere. One terminal for both streams, and stdout to a file with stderr on the terminal.
console_names() {
  local n=0 name redirect
  while IFS='|' read -r name redirect; do
    n=$((n + 1))
    local dir="$work/names-$n" what="a name like '$name' on a console${redirect:+, stdout to a file}"
    mkdir -p "$dir"
    cp "$work/small.png" "$dir/$name"
    printf 'not an image' >"$dir/bad $name"
    local status=0
    script -qfec "'$zqhost' apply '$dir/$name' '$dir/bad $name' --out-dir '$dir/out' --block 4 \
      ${redirect:+>'$dir/stdout'}" "$dir/typescript" </dev/null >/dev/null 2>&1 || status=$?
    local shown
    shown=$(sed -e 's/\x1b\[[?0-9;]*[A-Za-z]//g' "$dir/typescript" | tr '\r' '\n')
    local done_line="$dir/$name -> $dir/out/$name (64x48)"
    local out=$shown
    [ -n "$redirect" ] && out=$(cat "$dir/stdout")
    if ! grep -q 'COMMAND_EXIT_CODE="2"' "$dir/typescript"; then
      fail "$what: not the status of a failed file: $(tr -d '\r' <"$dir/typescript" | tail -n 5)"
    elif grep -qa $'\xef\xbf\xbd' "$dir/typescript" ${redirect:+"$dir/stdout"}; then
      fail "$what: U+FFFD in the text: $shown"
    elif ! grep -qaxF -- "$done_line" <<<"$out"; then
      fail "$what: no line '$done_line' on stdout: $out"
    elif ! grep -qaF -- "zqhost: $dir/bad $name: not an image" <<<"$shown"; then
      fail "$what: the error does not name the file whole: $shown"
    elif [ -n "$redirect" ] && grep -qaF -- "$done_line" <<<"$shown"; then
      fail "$what: stdout's line on the terminal: $shown"
    else
      pass "$what: whole on both streams"
    fi
  done <<'EOF2'
café 写真 📷.png|
𠮷野家 👩‍💻.png|
café 写真 📷.png|>
EOF2
}

case "${1:-}" in
signals) signals ;;
files) files ;;
disk-full) disk_full ;;
console) console; console_names ;;
*) echo "usage: $0 signals|files|disk-full|console" >&2; exit 2 ;;
esac
[ "$failures" = 0 ] && echo "all passed" || echo "$failures failed"
[ "$failures" = 0 ]
