#!/usr/bin/env bash
# Quality benchmark: real photographs out of Debian packages, degraded by under-exposure, a colour
# cast and flat contrast (alone and combined), repaired by quilmo (default parameters, saving on) and
# by the peers' automatic corrections (ImageMagick -normalize and -auto-level -auto-gamma,
# GraphicsMagick -normalize, aaphoto -a); prints for the tuning half and the held-out half of the set
# the mean CIEDE2000 and PSNR against the originals, how many repairs end further from the
# original than their input, and quilmo's five worst photos.
#
# Usage: bench/quality.sh [build-dir]   (default: build)
# Environment: QUALITY_HALF=tuning|held-out|both (default both), QUALITY_DUMP=<file> (every score as
#              JSON, per photo, kind and method), QUALITY_JOBS (parallel jobs, default
#              the number of cores).
# The scaled originals, the degraded inputs and the peers' results (and their scores) are kept in
# <build-dir>/quality-cache and reused by later runs; only quilmo runs every time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-$root/build}"
build=$(cd "${1:-$root/build}" && pwd)

need=()
[ -x /usr/bin/convert ] && /usr/bin/convert -version 2>/dev/null | grep -q ImageMagick || need+=(imagemagick)
command -v gm >/dev/null 2>&1 || need+=(graphicsmagick)
command -v aaphoto >/dev/null 2>&1 || need+=(aaphoto)
/usr/bin/python3 -c "import skimage, numpy" 2>/dev/null || need+=(python3-skimage python3-numpy)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "${need[@]}" >/dev/null 2>&1 || { apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null; }
fi

# The photographs. Only camera photographs are taken: the drawings, renders, graphics, text pages,
# calibration shots and grey test patterns of these packages are left out, and so are the other
# wallpaper packages of the distribution whose pictures are all renders or graphics (ukui-wallpapers,
# gnome-backgrounds). The packages beyond the test suite's own are fetched into the same cache.
bench_packages=(lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 opencv-doc)
cache=$(bash "$root/scripts/testdata.sh" "$root/build/testdata" "${bench_packages[@]}")
skimage=python3-skimage/usr/lib/python3/dist-packages/skimage/data
plasma=plasma-workspace-wallpapers/usr/share/wallpapers
mate=mate-backgrounds/usr/share/backgrounds/mate/nature
lomiri16=lomiri-wallpapers-16.04/usr/share/backgrounds
opencv=opencv-doc/usr/share/doc/opencv-doc/examples/data
# The crate's folder is named after its version, which a package update changes.
kodak=$(cd "$cache" && ls -d librust-tiff-dev/usr/share/cargo/registry/tiff-*/tests/benches | tail -1)
photos=(
  "$skimage"/{astronaut.png,coffee.png,chelsea.png,motorcycle_left.png,rocket.jpg}
  "$kodak"/{kodim02,kodim07}-lzw.tif
  "$plasma"/{BytheWater,ColdRipple,ColorfulCups,DarkestHour,EveningGlow,FallenLeaf,Grey,OneStandsOut,Path,summer_1am}
  "$mate"/{Aqua,Blinds,Dune,FreshFlower,Garden,GreenMeadow,LadyBird,RainDrops,Storm,TwoWings,Wood,YellowFlower}.jpg
  "$lomiri16"/{Bridge_by_Sander_Klootwijk,Dragonfly_by_Bolly,Picture_0B_by_freespace,Picture_1A_by_freespace}.jpg
  "$lomiri16"/{Wine_by_Jakkub_Mede,aitzgorri_by_Aitzol_Berasategi,friends_by_Aitzol_Berasategi}.jpg
  "$lomiri16"/{life_by_Aitzol_Berasategi,picosdeeuropa_by_Aitzol_Berasategi,seeding_by_Clements_Engelhardt}.jpg
  "$lomiri16"/sunset_by_Aitzol_Berasategi.jpg
  lomiri-wallpapers-20.04/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg
  "$opencv"/{aero1,aloeL,apple,baboon,building,butterfly,fruits,home,leuvenA,messi5,orange,squirrel_cls}.jpg
  "$opencv"/chicky_512.png
)
files=()
for p in "${photos[@]}"; do
  if [[ $p == "$plasma"/* ]]; then  # the largest picture of the wallpaper
    p=$(cd "$cache" && shopt -s nullglob && set +o pipefail && ls -S "$p"/contents/images/*.{jpg,png} | head -1)
  fi
  [ -f "$cache/$p" ] || { echo "quality.sh: missing $p" >&2; exit 1; }
  files+=("$cache/$p")
done

[ -x "$build/quilmo" ] || bash "$root/scripts/build.sh" "$build" >/dev/null
exec /usr/bin/python3 "$root/bench/quality.py" --quilmo "$build/quilmo" --cache "$build/quality-cache" \
  --half "${QUALITY_HALF:-both}" --jobs "${QUALITY_JOBS:-$(nproc)}" "${files[@]}"
