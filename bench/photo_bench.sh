#!/usr/bin/env bash
# zqhost on photographs, whole runs as a user times them: 20 photographs of 6000 x 4000 into --out-dir
# against 20 separate runs, and a 6000 x 4000 PNG against ImageMagick's mosaic of it (convert IN -scale
# 750x500 -scale 6000x4000 OUT). The photographs are Debian's python3-skimage pictures scaled up here, never
# kept in the repository. Needs a built Windows preset. Usage: bench/photo_bench.sh [WORKDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-$(mktemp -d)}
mkdir -p "$work"
data=/usr/lib/python3/dist-packages/skimage/data
zqhost() { "$root/scripts/zqhost" "$@"; }
seconds() { local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; echo "$(date +%s.%N) - $s" | bc; }
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

cc -O2 -o "$work/memcpy_ref" bench/memcpy_ref.c
memcpy_ms=$("$work/memcpy_ref" 72000000)

# 20 photographs: ten pictures, each as it is and mirrored, filling 6000 x 4000 (cut to 3:2).
n=0
for source in astronaut.png chelsea.png coffee.png motorcycle_left.png motorcycle_right.png ihc.png \
              hubble_deep_field.jpg retina.jpg rocket.jpg color.png; do
  for variant in "" -flop; do
    n=$((n + 1))
    out=$(printf '%s/photo%02d.jpg' "$work" "$n")
    [ -f "$out" ] || convert "$data/$source" $variant -resize 6000x4000^ -gravity center -extent 6000x4000 \
      -quality 92 "$out"
  done
done
[ -f "$work/big.png" ] || convert "$data/astronaut.png" -resize 6000x4000^ -gravity center -extent 6000x4000 \
  "$work/big.png"
zqhost title >/dev/null # the prefix is ready before anything is timed

echo "CPU: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; memcpy of 72 MB: $memcpy_ms ms"
echo
echo "### 20 photographs of 6000 x 4000 (JPEG in and out, --block 16x16)"
rm -rf "$work/out"
batch=$(seconds zqhost apply "$work"/photo*.jpg --out-dir "$work/out" --block 16x16 --quiet)
times=$(zqhost apply "$work"/photo*.jpg --out-dir "$work/out" --block 16x16 --quiet --times 2>&1 | tail -1)
batch4=$(seconds zqhost apply "$work"/photo*.jpg --out-dir "$work/out4" --block 16x16 --quiet -j 4)
separate=$( { s=$(date +%s.%N); for f in "$work"/photo*.jpg; do
  zqhost apply "$f" "$work/single.jpg" --block 16x16 --quiet -j 1; done; echo "$(date +%s.%N) - $s" | bc; } )
read -r r f w workers < <(echo "$times" | sed -E 's/.*read ([0-9.]+) s, filter ([0-9.]+) s, write ([0-9.]+) s.* ([0-9]+) worker.*/\1 \2 \3 \4/')
bound=$(echo "r=($r + $w) / $workers; if (r < $f) r = $f; r" | bc -l)
echo "| run | seconds |"
echo "|---|---|"
printf '| 20 separate runs | %.1f |\n' "$separate"
printf '| one run, --out-dir, -j 4 | %.1f |\n' "$batch4"
printf '| one run, --out-dir, -j %s (default) | %.1f |\n' "$workers" "$batch"
printf '| steps summed over the files: read %s, filter %s, write %s; slowest stage per thread | %.1f |\n' \
  "$r" "$f" "$w" "$bound"
echo
echo "### PNG 6000 x 4000 -> PNG (--block 8x8, the same mosaic as ImageMagick's -scale 750x500 -scale 6000x4000)"
zq_t=(); im_t=()
for _ in 1 2 3; do
  zq_t+=("$(seconds zqhost apply "$work/big.png" "$work/zq.png" --block 8x8 --quiet)")
  im_t+=("$(seconds convert "$work/big.png" -scale 750x500 -scale '6000x4000!' "$work/im.png")")
done
zq_s=$(printf '%s\n' "${zq_t[@]}" | median)
im_s=$(printf '%s\n' "${im_t[@]}" | median)
zq_b=$(stat -c %s "$work/zq.png")
im_b=$(stat -c %s "$work/im.png")
l1_s=$(seconds zqhost apply "$work/big.png" "$work/zq1.png" --block 8x8 --quiet --png-level 1)
l1_b=$(stat -c %s "$work/zq1.png")
echo "| tool | seconds (median of 3) | MB | time ÷ ImageMagick | size ÷ ImageMagick | time ÷ memcpy |"
echo "|---|---|---|---|---|---|"
row() { printf '| %s | %.2f | %.2f | %.2f | %.2f | %.0f |\n' "$1" "$2" "$(echo "$3 / 1000000" | bc -l)" \
  "$(echo "$2 / $im_s" | bc -l)" "$(echo "$3 / $im_b" | bc -l)" "$(echo "$2 * 1000 / $memcpy_ms" | bc -l)"; }
row "ImageMagick convert" "$im_s" "$im_b"
row "zqhost (level 6, Paeth)" "$zq_s" "$zq_b"
row "zqhost --png-level 1" "$l1_s" "$l1_b"
echo
echo "### JPEG 6000 x 4000 -> JPEG, one file, one core (--block 8x8 -j 1 against ImageMagick's -scale 12.5% -scale 800%)"
# The lossless mosaic the two JPEGs are measured against: zqhost's own, written as PNG.
in=$work/photo01.jpg
zqhost apply "$in" "$work/mosaic.png" --block 8x8 --png-level 1 --quiet -j 1
zq_j=(); im_j=()
for _ in 1 2 3 4 5 6 7 8 9; do # alternating rounds: both see the same load
  zq_j+=("$(seconds zqhost apply "$in" "$work/zq.jpg" --block 8x8 --jpeg-quality 95 --quiet -j 1)")
  im_j+=("$(seconds env MAGICK_THREAD_LIMIT=1 convert "$in" -scale 12.5% -scale 800% -quality 95 "$work/im.jpg")")
done
zq_s=$(printf '%s\n' "${zq_j[@]}" | median)
im_s=$(printf '%s\n' "${im_j[@]}" | median)
# compare exits 1 when the pictures differ, as these do: its figure is what counts.
psnr() { { compare -metric PSNR "$1" "$work/mosaic.png" null: 2>&1 || true; } | sed 's/ .*//'; }
zq_b=$(stat -c %s "$work/zq.jpg")
im_b=$(stat -c %s "$work/im.jpg")
zq_p=$(psnr "$work/zq.jpg")
im_p=$(psnr "$work/im.jpg")
sampling() { identify -format '%[jpeg:sampling-factor]' "$1"; }
echo "| tool | seconds (median of 9) | KB | PSNR vs the lossless mosaic (dB) | sampling |"
echo "|---|---|---|---|---|"
printf '| ImageMagick convert -quality 95 | %.2f | %d | %s | %s |\n' "$im_s" $((im_b / 1000)) "$im_p" "$(sampling "$work/im.jpg")"
printf '| zqhost --jpeg-quality 95 | %.2f | %d | %s | %s |\n' "$zq_s" $((zq_b / 1000)) "$zq_p" "$(sampling "$work/zq.jpg")"
printf '\ntime ÷ ImageMagick %.2f (target ≤ 0.5), size ÷ ImageMagick %.3f (≤ 1.02), PSNR − ImageMagick %+.2f dB (≥ −0.1)\n' \
  "$(echo "$zq_s / $im_s" | bc -l)" "$(echo "$zq_b / $im_b" | bc -l)" "$(echo "$zq_p - $im_p" | bc -l)"
