#!/usr/bin/env bash
# Fetches the real image files that the tests, the sample job and the benchmarks use, out of Debian
# packages: each package is downloaded (not installed) and unpacked once into a cache folder.
# Usage: scripts/testdata.sh [cache-dir [package...]]   (default: build/testdata). Prints the cache folder.
# Packages named after the cache folder are fetched as well (the benchmarks' own photo sets).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-$root/build/testdata}
shift $(($# > 0 ? 1 : 0))
mkdir -p "$cache/debs"
cache=$(cd "$cache" && pwd)

# Package name, then a note on what the project takes from it.
packages=(
  python3-skimage                           # astronaut, coffee, chelsea, rocket.jpg ... (sample job, PNG, quality)
  golang-1.19-src                           # JPEG and PNG conformance sets (src/image/testdata, pngsuite)
  golang-golang-x-image-dev                 # TIFF variants (strips, tiles, LZW, PackBits, deflate, 16-bit)
  librust-tiff-dev                          # Kodak photos as TIFF, an RGBA TIFF
  golang-github-disintegration-imaging-dev  # EXIF orientation set
  plasma-workspace-wallpapers               # large camera JPEGs with EXIF
  libgs-common                              # default_cmyk.icc
  icc-profiles-free                         # free ICC profiles
  libpng-dev                                # pngtest.png (gAMA, sRGB, pHYs, tEXt, zTXt)
  mate-backgrounds                          # nature photos: high-key, pale, one dominant colour (engine guard)
  "$@"
)

for p in "${packages[@]}"; do
  [ -f "$cache/$p/.unpacked" ] && continue
  if ! ls "$cache/debs/${p}_"*.deb >/dev/null 2>&1; then
    (cd "$cache/debs" && apt-get download -qq "$p" 2>/dev/null) || {
      apt-get update -qq && (cd "$cache/debs" && apt-get download -qq "$p")
    }
  fi
  rm -rf "$cache/$p"
  dpkg -x "$cache/debs/${p}_"*.deb "$cache/$p"
  touch "$cache/$p/.unpacked"
done
echo "$cache"
