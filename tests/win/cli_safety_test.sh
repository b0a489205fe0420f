#!/usr/bin/env bash
# zqhost through scripts/zqhost, seen from the Linux side of Wine: an --out-dir that reaches the inputs through
# a symbolic link or a bind mount, links planted at the temporary names and inside --out-dir, a pipe as input,
# --files-from on standard input, a command line over the Windows limit, a plug-in that ends the process
# with status 0. The bind mount needs root (mount); without it that case is skipped and said so.
set -uo pipefail
. "$(dirname "$0")/cli_shell_common.sh"
# expect NAME WANTED-STATUS GOT-STATUS LOG [TEXT-THE-LOG-HOLDS]
expect() {
  if [ "$3" -ne "$2" ]; then fail "$1: exit status $3, not $2: $(head -c 2000 "$4")"; return; fi
  if [ $# -ge 5 ] && ! grep -qF -- "$5" "$4"; then fail "$1: no '$5' in: $(head -c 2000 "$4")"; return; fi
  pass "$1"
}

"$root/tests/harness/wine-run" "$bin/make_sample.exe" "$work/x.png" 40 30 >/dev/null
"$root/tests/harness/wine-run" "$bin/make_sample.exe" "$work/y.png" 30 20 >/dev/null
cd "$work" || exit 1

# The inputs' folder reached another way: the originals must stay as they are.
mkdir in && cp x.png y.png in/
ln -s in link
status=0
"$zqhost" apply in/x.png in/y.png --out-dir link --block 4 >log 2>&1 || status=$?
expect "--out-dir through a symbolic link to the inputs' folder" 2 $status log "would be replaced by its own result"
cmp -s in/x.png x.png && cmp -s in/y.png y.png || fail "an original was replaced through the link"

mkdir mnt
if [ "$(id -u)" -eq 0 ] && mount --bind in mnt 2>/dev/null; then
  mounted=$work/mnt
  status=0
  "$zqhost" apply in/x.png in/y.png --out-dir mnt --block 4 >log 2>&1 || status=$?
  expect "--out-dir through a bind mount of the inputs' folder" 2 $status log "would be replaced by its own result"
  cmp -s in/x.png x.png && cmp -s in/y.png y.png || fail "an original was replaced through the bind mount"
  umount mnt && mounted=
else
  echo "skipped: --out-dir through a bind mount (mount --bind is not permitted here: needs root)"
fi

# Links planted at every temporary name zqhost could take (Windows process ids are multiples of 4), in the
# form of today and of before: none is followed.
echo "notes" >notes.txt
mkdir planted
for pid in $(seq 4 4 8192); do
  ln -s ../notes.txt "planted/.zqhost-$pid-0.tmp"
  ln -s ../notes.txt "planted/out.png.zqhost-$pid.tmp"
done
status=0
"$zqhost" apply x.png planted/out.png --block 4 >log 2>&1 || status=$?
expect "links planted at the temporary names" 0 $status log "wrote planted/out.png"
[ "$(cat notes.txt)" = notes ] || fail "a planted link was written through"
[ "$(find planted -type l | wc -l)" -eq 4096 ] || fail "a planted link was replaced or removed"
"$zqhost" apply x.png reference.png --block 4 --quiet || fail "the reference run"
cmp -s planted/out.png reference.png || fail "planted/out.png is not the filtered picture"

# A link inside --out-dir to a file outside it is refused; one to a file beside it is written through.
mkdir out
ln -s ../notes.txt out/x.png
cp y.png out/real.png
ln -s real.png out/y.png
status=0
"$zqhost" apply x.png y.png --out-dir out --block 4 >log 2>&1 || status=$?
expect "a link planted inside --out-dir" 2 $status log "out/x.png: a symbolic link to a file outside the folder it is in"
[ "$(cat notes.txt)" = notes ] || fail "the file outside --out-dir was replaced"
[ -L out/y.png ] && ! cmp -s out/real.png y.png || fail "a link to a file in --out-dir was not written through"

# Messages show paths as typed, with the separator of this system.
status=0
"$zqhost" apply x.png y.png --out-dir typed --block 4 >log 2>&1 || status=$?
expect "--out-dir without a trailing separator" 0 $status log "x.png -> typed/x.png"

# A write past the file-size limit is said in words (Wine itself says only "general failure").
"$root/tests/harness/wine-run" "$bin/make_sample.exe" "$work/wide.png" 1000 1000 >/dev/null
status=0
(ulimit -f 1024 && "$zqhost" apply wide.png limited.bmp --block 4) >log 2>&1 || status=$?
expect "a write past the file-size limit" 2 $status log "larger than this process's file-size limit (ulimit -f) of 1048576 bytes"
[ ! -e limited.bmp ] && [ -z "$(find . -maxdepth 1 -name '.zqhost-*')" ] || fail "the file-size limit: a file was left"

# A pipe is not a file to filter.
status=0
"$zqhost" apply /dev/stdin piped.png --block 4 <x.png >log 2>&1 || status=$?
expect "a pipe as IN" 2 $status log "cannot read /dev/stdin: a pipe or a device, not a file"
[ ! -e piped.png ] || fail "a pipe as IN: OUT was written"

# Names on standard input.
status=0
printf 'x.png\ny.png\n' | "$zqhost" apply --files-from - --out-dir listed --block 4 >log 2>&1 || status=$?
expect "--files-from -" 0 $status log "2 of 2 files done"
cmp -s listed/x.png reference.png || fail "--files-from -: listed/x.png is not the filtered picture"

# More names than a Windows command line holds: said, with what to use instead; nothing written.
names=()
for i in $(seq 1200); do names+=("a-rather-long-input-name-$i.png"); done
status=0
"$zqhost" apply "${names[@]}" --out-dir toolong >log 2>&1 || status=$?
expect "a command line over the Windows limit" 2 $status log "--files-from LIST"
[ ! -e toolong ] || fail "a command line over the limit: something was written"

# A plug-in that ends the process with status 0 in the middle of the filter: the launcher does not say done.
status=0
"$zqhost" apply x.png ended.png --block 4 --plugin "$bin/misbehaving_terminate_process.dll" >log 2>&1 || status=$?
expect "a plug-in that ends the process with status 0" 2 $status log "before its work was done"
[ ! -e ended.png ] || fail "a plug-in that ended the process: OUT was written"

echo "$failures failed"
[ "$failures" -eq 0 ]
