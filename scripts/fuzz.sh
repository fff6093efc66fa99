#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a given time.
# Usage: scripts/fuzz.sh [seconds per target] [target...]   (default: 60 seconds, every target)
# Seeds come from the test fixtures and the test-data cache; each target keeps its corpus in
# build-fuzz/corpus/<target> and its crash files in build-fuzz/crashes/<target>; a target that finds
# something goes on until its time is used up. At most three targets run at once (QUILMO_FUZZ_JOBS
# changes that); an input that runs longer than 120 s is a finding (QUILMO_FUZZ_TIMEOUT changes that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true

need=()
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
if ((${#need[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
bash scripts/setup.sh
data=$(bash scripts/testdata.sh build/testdata)

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O1"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILMO_TESTS=OFF \
  -DQUILMO_FUZZ=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j "${QUILMO_FUZZ_BUILD_JOBS:-4}"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for t in build-fuzz/fuzz/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi

# Seeds: files of the formats each target reads, at most 200 small ones.
seed() {
  local target=$1 dir=build-fuzz/seeds/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  local pattern
  case $target in
    fuzz_jpeg) pattern='.*\.(jpe?g|JPG)$' ;;
    fuzz_tiff) pattern='.*\.(tiff?|TIF)$' ;;
    fuzz_png) pattern='.*\.png$' ;;
    fuzz_engine_decode) pattern='.*\.(jpe?g|png|tiff?|bmp)$' ;;
    fuzz_params) pattern='.*\.(ini|INI)$' ;;
    fuzz_exif) pattern='.*\.(jpe?g|tiff?)$' ;;
    fuzz_listline) pattern='.*\.lst$' ;;
    *) pattern='^$' ;;
  esac
  # At most 200 small files of the fixtures and the test-data cache (head ends the pipe early when there
  # are more files: not a failure), then every input that once broke something, whatever its size and
  # however many other files there are. A file in both lists is taken once, in its last place, so that
  # no other file of the same name replaces it in the seed folder.
  { find -L tests/fixtures "$data" -type f -size -64k -regextype posix-extended -regex "$pattern" 2>/dev/null |
    sort | head -n 200 || true
    find -L tests/fixtures/regress "fuzz/seeds/${target#fuzz_}" -type f -regextype posix-extended \
      -regex "$pattern" 2>/dev/null | sort || true; } | tac | awk '!seen[$0]++' | tac >"$dir.list"
  if [ "$target" = fuzz_exif ]; then
    # The parser's input: a selector byte, then a file's TIFF data or its first APP1 payload.
    python3 - "$dir" "$dir.list" <<'PY'
import os, sys
for name in open(sys.argv[2]).read().splitlines():
    data = open(name, 'rb').read()
    out = None
    if data[:2] in (b'II', b'MM'):
        out = b'\x01' + data
    else:
        i = data.find(b'\xff\xe1')
        if i >= 0 and i + 4 <= len(data):
            n = int.from_bytes(data[i + 2:i + 4], 'big')
            out = b'\x00' + data[i + 4:i + 2 + n]
    if out:
        open(os.path.join(sys.argv[1], os.path.basename(name) + '.bin'), 'wb').write(out)
PY
  else
    while read -r f; do cp "$f" "$dir/" 2>/dev/null || true; done <"$dir.list"
  fi
  rm -f "$dir.list"
  if [ "$target" = fuzz_listline ]; then
    # Lists that name real images (the run loads and enhances them), in the forms lists come in:
    # a byte-order mark, CR LF, blank lines, '|' destinations and a line beyond the length limit.
    local images
    images=$(find -L "$data" -type f -size -24k -regextype posix-extended -regex '.*\.(jpe?g|png|tiff?)$' 2>/dev/null | sort | head -n 6 || true)
    {
      printf '\xEF\xBB\xBF'
      for f in $images; do printf '%s\r\n\r\n' "$f"; done
    } >"$dir/real_bom_crlf.lst"
    {
      for f in $images; do printf '%s|%s\n' "$f" "/tmp/quilmo_fuzz_never_saved/$(basename "$f").png"; done
      printf '%s\n' "$(head -c 1100 /dev/zero | tr '\0' 'x')"
    } >"$dir/real_destinations.lst"
  fi
  if [ "$target" = fuzz_engine_enhance ]; then
    # Random starting points: the target reads every choice from the bytes.
    python3 -c "
import random, sys
r = random.Random(7)
for i in range(16):
    open(sys.argv[1] + '/random%02d.bin' % i, 'wb').write(bytes(r.randrange(256) for _ in range(r.choice([64, 300, 1200, 3000]))))
" "$dir"
  fi
  [ -d "fuzz/seeds/${target#fuzz_}" ] && cp "fuzz/seeds/${target#fuzz_}"/* "$dir/"
  [ -d tests/fixtures/regress ] && find tests/fixtures/regress -type f -name "${target#fuzz_}*" -exec cp {} "$dir/" \; || true
}

run() {
  local target=$1 corpus=build-fuzz/corpus/$1 crashes=build-fuzz/crashes/$1 maxlen=262144
  local asan=detect_leaks=1:abort_on_error=1
  local environment=()
  # Text inputs stay short: every parameter key reads its file anew.
  case $target in fuzz_params | fuzz_listline | fuzz_exif) maxlen=8192 ;; esac
  case $target in
    fuzz_engine_decode)
      # Any declared size up to the decoders' own limit, under a memory limit: a single allocation
      # above 192 MiB fails (returns null), as it would on a small machine.
      environment+=(QUILMO_FUZZ_MAX_PIXELS=268435456)
      asan=$asan:allocator_may_return_null=1:max_allocation_size_mb=192
      ;;
    fuzz_engine_enhance)
      local cmyk
      cmyk=$(find -L "$data" -name default_cmyk.icc 2>/dev/null | head -n 1 || true)
      [ -n "$cmyk" ] && environment+=(QUILMO_FUZZ_CMYK_PROFILE="$cmyk")
      ;;
  esac
  mkdir -p "$corpus" "$crashes"
  seed "$target"
  echo "fuzz: $target for $seconds s"
  : >"build-fuzz/$target.log"
  # A finding ends a libFuzzer session; the target goes on from its corpus until its time is used up,
  # and each finding is counted (crash, leak, timeout and out-of-memory files in $crashes).
  local start=$SECONDS left=$seconds sessions=0
  while ((left > 0)); do
    sessions=$((sessions + 1))
    local began=$SECONDS
    (cd "$crashes" && env ASAN_OPTIONS=$asan UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "${environment[@]}" \
      "$root/build-fuzz/fuzz/$target" -close_fd_mask=1 -max_total_time="$left" -rss_limit_mb=2048 -max_len=$maxlen \
      -timeout="${QUILMO_FUZZ_TIMEOUT:-120}" -print_final_stats=1 "$root/$corpus" "$root/build-fuzz/seeds/$target" \
      >>"$root/build-fuzz/$target.log" 2>&1 </dev/null) || {
      echo "fuzz: $target: a finding in session $sessions, see build-fuzz/$target.log"
      # A finding in the corpus itself would end every session at once.
      ((SECONDS - began >= 5)) || break
    }
    left=$((seconds - (SECONDS - start)))
  done
  awk -v t="$target" -v s=$((SECONDS - start)) '
    /^stat::number_of_executed_units/ { runs += $2 }
    /^stat::peak_rss_mb/ { if ($2 > rss) rss = $2 }
    END { printf "%s: %d s, %d executions, %.0f exec/s, peak RSS %d MB\n", t, s, runs, runs / (s > 0 ? s : 1), rss }
  ' "build-fuzz/$target.log"
  echo "$target: corpus $(find "$corpus" -type f | wc -l) files, findings $(find "$crashes" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l) in $crashes"
}

jobs_max=${QUILMO_FUZZ_JOBS:-3}
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs_max)); do sleep 1; done
  run "$t" &
done
wait
