#!/usr/bin/env bash
# The JPEG and PNG libraries zqhost links statically, from Debian's source packages at pinned versions.
#
#   third-party.sh fetch SRC_DIR
#       Downloads the source packages through a private sources list (the machine's apt configuration is not
#       touched), checks each .dsc against its pinned SHA-256 and unpacks it with Debian's patches applied
#       (dpkg-source checks the tarballs against the .dsc). Does nothing when SRC_DIR already holds them.
#   third-party.sh build SRC_DIR WORK_DIR PREFIX [CMAKE_ARG...]
#       Builds the static libraries into PREFIX/lib and their headers into PREFIX/include. CMAKE_ARGs choose
#       the compiler (a toolchain file, or CMAKE_C_COMPILER and CMAKE_C_FLAGS) and zlib. With ZQ_TP_DJPEG=1
#       libjpeg-turbo's djpeg goes into PREFIX/bin too: the tests' reference decoder.
set -euo pipefail

# Pinned: bookworm's versions. apt checks the archive's signature over the Sources index that names these
# .dsc files; the hashes below keep a later upload from slipping in under the same version.
JPEG_VERSION=1:2.1.5-2
JPEG_DSC=libjpeg-turbo_2.1.5-2.dsc
JPEG_DSC_SHA256=d718ead0dfbcbc8523665c02a7f7152e31039ded641d022868722623bb3b486d
JPEG_DIR=libjpeg-turbo-2.1.5
PNG_VERSION=1.6.39-2+deb12u5
PNG_DSC=libpng1.6_1.6.39-2+deb12u5.dsc
PNG_DSC_SHA256=7b86211030a34deb6b0a2cd7e1d9db0fe92443fd30cab537fb89b1e7f7c9f188
PNG_DIR=libpng1.6-1.6.39
MIRROR=http://deb.debian.org

fetch() {
  local src=$1
  if [ -f "$src/.unpacked" ] && [ "$(cat "$src/.unpacked")" = "$JPEG_VERSION $PNG_VERSION" ]; then return; fi
  rm -rf "$src"
  mkdir -p "$src/apt/lists/partial" "$src/apt/cache"
  local list=$src/apt/sources.list key=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "deb-src [signed-by=$key] $MIRROR/debian bookworm main"
    echo "deb-src [signed-by=$key] $MIRROR/debian bookworm-updates main"
    echo "deb-src [signed-by=$key] $MIRROR/debian-security bookworm-security main"
  } >"$list"
  local opts=(-q -o "Dir::Etc::sourcelist=$list" -o Dir::Etc::sourceparts=- -o "Dir::State::Lists=$src/apt/lists"
    -o "Dir::Cache=$src/apt/cache" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update >"$src/apt/update.log" 2>&1 || { cat "$src/apt/update.log"; exit 1; }
  (cd "$src" && apt-get "${opts[@]}" source --download-only "libjpeg-turbo=$JPEG_VERSION" \
    "libpng1.6=$PNG_VERSION") >"$src/apt/source.log" 2>&1 || { cat "$src/apt/source.log"; exit 1; }
  (cd "$src" && printf '%s  %s\n' "$JPEG_DSC_SHA256" "$JPEG_DSC" "$PNG_DSC_SHA256" "$PNG_DSC" |
    sha256sum --check --strict --quiet) || { echo "third-party: a .dsc differs from its pinned hash" >&2; exit 1; }
  local dsc
  for dsc in "$JPEG_DSC" "$PNG_DSC"; do
    # The maintainers' keys are not on the machine (dpkg-source warns that it cannot check the signature):
    # the archive's signature, checked by apt, and the pinned hash stand in for them. dpkg-source checks the
    # tarballs against the .dsc's checksums.
    (cd "$src" && dpkg-source -x "$dsc") >"$src/apt/unpack.log" 2>&1 ||
      { cat "$src/apt/unpack.log"; exit 1; }
  done
  echo "$JPEG_VERSION $PNG_VERSION" >"$src/.unpacked"
}

build() {
  local src=$1 work=$2 prefix=$3
  shift 3
  rm -rf "$work" "$prefix"
  mkdir -p "$work" "$prefix"
  # Paths of this build stay out of the objects, so that builds in other folders give the same bytes.
  local common=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@")
  cmake -S "$src/$JPEG_DIR" -B "$work/jpeg" "${common[@]}" -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JAVA=OFF -DREQUIRE_SIMD=ON >"$work/jpeg.log" 2>&1 || { tail -n 40 "$work/jpeg.log"; exit 1; }
  local targets=(jpeg-static)
  if [ "${ZQ_TP_DJPEG:-0}" = 1 ]; then targets+=(djpeg-static); fi
  cmake --build "$work/jpeg" -j 4 --target "${targets[@]}" >>"$work/jpeg.log" 2>&1 ||
    { tail -n 40 "$work/jpeg.log"; exit 1; }
  mkdir -p "$prefix/lib" "$prefix/include" "$prefix/bin"
  if [ "${ZQ_TP_DJPEG:-0}" = 1 ]; then cp "$work/jpeg/djpeg-static" "$prefix/bin/djpeg"; fi
  cp "$work/jpeg/libjpeg.a" "$prefix/lib/"
  cp "$work/jpeg/jconfig.h" "$src/$JPEG_DIR/jpeglib.h" "$src/$JPEG_DIR/jmorecfg.h" "$src/$JPEG_DIR/jerror.h" \
    "$prefix/include/"
  cmake -S "$src/$PNG_DIR" -B "$work/png" "${common[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF >"$work/png.log" 2>&1 || { tail -n 40 "$work/png.log"; exit 1; }
  cmake --build "$work/png" -j 4 --target png_static >>"$work/png.log" 2>&1 || { tail -n 40 "$work/png.log"; exit 1; }
  cp "$work/png/libpng16.a" "$prefix/lib/libpng.a"
  cp "$src/$PNG_DIR/png.h" "$src/$PNG_DIR/pngconf.h" "$work/png/pnglibconf.h" "$prefix/include/"
}

case "${1:-}" in
fetch) fetch "$2" ;;
build) shift; build "$@" ;;
versions) echo "libjpeg-turbo $JPEG_VERSION, libpng $PNG_VERSION" ;;
*) echo "usage: $0 fetch SRC_DIR | build SRC_DIR WORK_DIR PREFIX [CMAKE_ARG...] | versions" >&2; exit 64 ;;
esac
