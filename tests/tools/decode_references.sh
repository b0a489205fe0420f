#!/usr/bin/env bash
# Pictures made by cameras and other programs (scikit-image's sample data, files ImageMagick writes from them)
# decode to exactly the pixels the reference decoders give: djpeg (libjpeg-turbo's own tool, built from the
# same sources) for JPEG, netpbm's pngtopnm for PNG and its readers for PNM and TGA, ImageMagick for BMP.
# (ImageMagick 6 is no reference for TGA: it reads rows in file order whatever origin the header gives.)
# A truncated camera file is refused (exit 2), where the references make up its missing part.
#
#   decode_references.sh DECODE_DUMP DJPEG WORK_DIR
set -euo pipefail
dump=$1 djpeg=$2 work=$3
data=/usr/lib/python3/dist-packages/skimage/data
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Derived files, each a kind of its format that other programs write.
base=$data/chelsea.png
convert "$base" -resize 50% small.png
convert small.png -interlace JPEG -quality 85 progressive.jpg
convert small.png -sampling-factor 2x1 -quality 80 s422.jpg
convert small.png -sampling-factor 2x2 -quality 60 s420.jpg
convert small.png -colorspace gray -quality 90 grey.jpg
convert small.png -depth 16 deep.png
convert small.png -interlace PNG interlaced.png
convert small.png -colorspace gray -alpha set -channel A -fx 'i/w' +channel grey-alpha.png
convert small.png -monochrome bilevel.png
convert small.png -colors 37 palette.png
convert "$data/logo.png" -resize 50% rgba.png
convert small.png bmp3:b24.bmp
convert small.png -colors 50 -type palette b8.bmp
convert rgba.png b32.bmp
convert small.png -compress RLE rle.tga
convert small.png -compress none raw.tga
convert rgba.png rgba.tga
convert small.png p6.ppm
convert small.png -compress none p3.ppm
convert small.png -colorspace gray -depth 16 p5-16.pgm
convert small.png -monochrome p4.pbm
pnmdepth 1000 <p6.ppm >p6-1000.ppm 2>/dev/null
pnmdepth 100 <p5-16.pgm >p5-100.pgm 2>/dev/null

status=0
checked=0
compare() { # NAME REFERENCE_PNM [REFERENCE_ALPHA_PGM]
  local name=$1
  if ! "$dump" "$name" ours.ppm ours-alpha.pgm 2>err.txt; then
    echo "FAIL $name: refused: $(cat err.txt)"
    status=1
    return
  fi
  ppmtoppm <"$2" >ref-norm.ppm 2>/dev/null
  if ! cmp -s ours.ppm ref-norm.ppm; then
    echo "FAIL $name: colours differ from the reference ($(cmp ours.ppm ref-norm.ppm 2>&1 | head -n 1))"
    status=1
  fi
  if [ $# -ge 3 ]; then
    pgmtopgm <"$3" >ref-alpha.pgm 2>/dev/null
    if [ ! -f ours-alpha.pgm ] || ! cmp -s ours-alpha.pgm ref-alpha.pgm; then
      echo "FAIL $name: alpha differs from the reference"
      status=1
    fi
  fi
  rm -f ours-alpha.pgm
  checked=$((checked + 1))
}

for f in "$data"/rocket.jpg "$data"/hubble_deep_field.jpg "$data"/retina.jpg progressive.jpg s422.jpg s420.jpg grey.jpg; do
  "$djpeg" -rgb -ppm "$f" >ref.ppm
  cp "$f" "$(basename "$f")" 2>/dev/null || true
  compare "$(basename "$f")" ref.ppm
done
for f in "$data"/astronaut.png "$data"/coffee.png "$data"/camera.png "$data"/palette_color.png \
  "$data"/palette_gray.png "$data"/green_palette.png "$data"/foo3x5x4indexed.png "$data"/chessboard_GRAY.png \
  "$data"/motorcycle_left.png deep.png interlaced.png bilevel.png palette.png; do
  pngtopnm "$f" 2>/dev/null | pnmdepth 255 >ref.ppm 2>/dev/null
  cp "$f" "$(basename "$f")" 2>/dev/null || true
  compare "$(basename "$f")" ref.ppm
done
for f in "$data"/logo.png grey-alpha.png rgba.png; do
  cp "$f" "$(basename "$f")" 2>/dev/null || true
  pngtopnm "$f" 2>/dev/null | pnmdepth 255 >ref.ppm 2>/dev/null
  pngtopnm -alpha "$f" 2>/dev/null | pnmdepth 255 >ref-a.pgm 2>/dev/null
  compare "$(basename "$f")" ref.ppm ref-a.pgm
done
for f in p6.ppm p3.ppm p5-16.pgm p4.pbm p6-1000.ppm p5-100.pgm; do
  pnmdepth 255 <"$f" >ref.ppm 2>/dev/null
  compare "$f" ref.ppm
done
for f in b24.bmp b8.bmp; do
  convert "$f" -depth 8 ppm:ref.ppm
  compare "$f" ref.ppm
done
convert b32.bmp -alpha off -depth 8 ppm:ref.ppm
convert b32.bmp -alpha extract -depth 8 pgm:ref-a.pgm
compare b32.bmp ref.ppm ref-a.pgm
for f in rle.tga raw.tga; do
  tgatoppm "$f" >ref.ppm 2>/dev/null
  compare "$f" ref.ppm
done
tgatoppm --alphaout=ref-a.pgm rgba.tga >ref.ppm 2>/dev/null
compare rgba.tga ref.ppm ref-a.pgm

# A camera file cut short: the references fill in grey, ours refuses.
code=0
"$dump" "$data/truncated.jpg" ours.ppm 2>err.txt || code=$?
if [ "$code" -ne 2 ] || ! grep -q 'truncated.jpg: a truncated JPEG file' err.txt; then
  echo "FAIL truncated.jpg: exit $code, $(cat err.txt)"
  status=1
fi

echo "$checked files decoded as their references; the truncated one refused"
[ "$checked" -eq 35 ] || { echo "FAIL: $checked files compared, 35 expected"; status=1; }
exit "$status"
