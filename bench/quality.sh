#!/usr/bin/env bash
# Quality benchmark: real photos (python3-skimage data, the Kodak photos of librust-tiff-dev) degraded
# by under-exposure, a colour cast and flat contrast (alone and combined), repaired by quilmo (default
# parameters, saving on) and by the peers' automatic corrections (ImageMagick -auto-level -auto-gamma and -normalize,
# GraphicsMagick -normalize); prints the mean CIEDE2000, PSNR and SSIM against the originals and one
# summary line. Usage: bench/quality.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-$root/build}"
build=$(cd "${1:-$root/build}" && pwd)

need=()
command -v convert >/dev/null 2>&1 && convert -version 2>/dev/null | grep -q ImageMagick || need+=(imagemagick)
command -v gm >/dev/null 2>&1 || need+=(graphicsmagick)
/usr/bin/python3 -c "import skimage, numpy" 2>/dev/null || need+=(python3-skimage python3-numpy)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

cache=$(bash "$root/scripts/testdata.sh" "$root/build/testdata")
skdata=$(find "$cache/python3-skimage" -type d -path "*skimage/data" | head -1)
images=("$skdata/astronaut.png" "$skdata/coffee.png" "$skdata/chelsea.png" "$skdata/motorcycle_left.png")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The Kodak TIFFs are LZW-compressed; ImageMagick hands them over as PNG.
while IFS= read -r f; do
  png="$work/$(basename "${f%.*}").png"
  convert "$f" "$png" && images+=("$png")
done < <(find "$cache/librust-tiff-dev" -name 'kodim*.tif' | sort)
[ -x "$build/quilmo" ] || bash "$root/scripts/build.sh" "$build" >/dev/null
/usr/bin/python3 "$root/bench/quality.py" --quilmo "$build/quilmo" --work "$work/images" "${images[@]}"
