#!/usr/bin/env bash
# Speed benchmark: a batch of large camera JPEGs (the 10 megapixel and larger photos of Debian's
# plasma-workspace-wallpapers) through
#   1. quilmo with its default parameters, saving on (-s: <name>_quilmo.jpg beside each copy),
#   2. ImageMagick's mogrify doing a comparable automatic correction plus sharpening
#      (-auto-level -auto-gamma -sharpen 0x1), at the same JPEG quality,
#   3. plain decode plus encode with libjpeg-turbo's djpeg | cjpeg at the same quality, one photo
#      after the other (the pipe lets decoding and encoding overlap, a strict baseline),
# and prints one summary line with the times and the ratios. Each tool runs SPEED_RUNS times (default
# 3; mogrify SPEED_MOGRIFY_RUNS times, default 1, as it takes minutes) on fresh copies; the best run
# counts. Goals: quilmo at most 1.5x the plain decode plus encode, and at least 3x faster than mogrify.
# Times are wall-clock: run it on a quiet machine.
#
# Usage: bench/speed.sh [build-dir]   (default: build; the program is built there when missing)
# Environment: SPEED_RUNS, SPEED_MOGRIFY_RUNS (runs per tool), SPEED_MIN_MPIX (smallest photo taken,
#              default 10), QUILMO_THREADS (engine threads; unset: all cores), SPEED_QUILMO_OPTIONS (more options
#              for quilmo, such as -x for the engine's own codecs).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[[ $build == /* ]] || build=$PWD/$build  # the tools run in a temporary folder
runs=${SPEED_RUNS:-3}
mogrifyRuns=${SPEED_MOGRIFY_RUNS:-1}
minMpix=${SPEED_MIN_MPIX:-10}
quality=95  # the engine's default JpegComprQuality, which the program saves with

# The tools of the comparison.
need=()
command -v djpeg >/dev/null && command -v cjpeg >/dev/null || need+=(libjpeg-turbo-progs)
command -v mogrify >/dev/null || need+=(imagemagick)
if ((${#need[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null; }
fi

[ -x "$build/quilmo" ] || bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
quilmo=$build/quilmo
cache=$(bash "$root/scripts/testdata.sh" "$root/build/testdata")

# The photos: file names of the wallpapers are their sizes (5120x2880.jpg ...).
photos=()
while IFS= read -r f; do
  size=$(basename "$f" .jpg)
  w=${size%x*} h=${size#*x}
  [[ $w =~ ^[0-9]+$ && $h =~ ^[0-9]+$ ]] || continue
  ((w * h >= minMpix * 1000000)) && photos+=("$f")
done < <(find "$cache/plasma-workspace-wallpapers/usr/share/wallpapers" -name '*.jpg' | sort)
((${#photos[@]})) || { echo "speed: no photos of $minMpix megapixels or more found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ImageMagick's Debian policy caps its pixel cache at 256 MiB and spills larger images to disk, which
# would slow it down for reasons that have nothing to do with its image processing: give it room.
mkdir -p "$work/magick"
cat >"$work/magick/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="area" value="2GP"/>
</policymap>
EOF

megapixels=0
for f in "${photos[@]}"; do
  size=$(basename "$f" .jpg)
  megapixels=$((megapixels + ${size%x*} * ${size#*x}))
done
megapixels=$(awk -v p="$megapixels" 'BEGIN { printf "%.1f", p / 1e6 }')

# Fresh copies of the photos in $work/in (distinct names, as they come from distinct folders).
fresh_copies() {
  rm -rf "$work/in" "$work/out"
  mkdir -p "$work/in" "$work/out"
  local i=0
  for f in "${photos[@]}"; do
    i=$((i + 1))
    cp "$f" "$work/in/photo$i.jpg"
  done
  sync
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

run_quilmo() {
  # No parameter file: the run takes the engine's defaults (and writes them to KoEnhance.ini).
  # shellcheck disable=SC2086  # the extra options are meant to split into words
  (cd "$work/in" && "$quilmo" ${SPEED_QUILMO_OPTIONS:-} -s -p "$work/in/KoEnhance.ini" -f photo*.jpg \
    >"$work/quilmo.log" 2>&1)
  local saved
  saved=$(find "$work/in" -name '*_quilmo.jpg' | wc -l)
  [ "$saved" -eq "${#photos[@]}" ]
}

run_mogrify() {
  MAGICK_CONFIGURE_PATH="$work/magick" mogrify -path "$work/out" -auto-level -auto-gamma -sharpen 0x1 \
    -quality "$quality" "$work"/in/photo*.jpg
}

run_plain() {
  for f in "$work"/in/photo*.jpg; do
    djpeg "$f" | cjpeg -quality "$quality" >"$work/out/$(basename "$f")"
  done
}

declare -A times
for tool in quilmo plain mogrify; do
  n=$runs
  [ "$tool" = mogrify ] && n=$mogrifyRuns
  ((n > 0)) || times[$tool]=skipped
  for ((r = 0; r < n; r++)); do
    fresh_copies
    start=$(now)
    if ! "run_$tool"; then
      echo "speed: $tool failed" >&2
      [ "$tool" = quilmo ] && sed -n '1,40p' "$work/quilmo.log" >&2
      times[$tool]=failed
      break
    fi
    times[$tool]=$(best "${times[$tool]:-}" "$(elapsed "$start" "$(now)")")
  done
done

seconds() { [[ $1 == failed || $1 == skipped ]] && echo "$1" || echo "${1}s"; }
ratio() {  # a / b, or n/a
  [[ $1 =~ ^[0-9.]+$ && $2 =~ ^[0-9.]+$ ]] || { echo n/a; return; }
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}
echo "speed: ${#photos[@]} photos, ${megapixels} MP, best of $runs ($mogrifyRuns for mogrify):" \
  "quilmo $(seconds "${times[quilmo]}"), djpeg|cjpeg $(seconds "${times[plain]}")," \
  "mogrify $(seconds "${times[mogrify]}");" \
  "quilmo/plain $(ratio "${times[quilmo]}" "${times[plain]}") (goal <= 1.5)," \
  "mogrify/quilmo $(ratio "${times[mogrify]}" "${times[quilmo]}") (goal >= 3)"
