#!/usr/bin/env bash
# Installs what is missing, builds, fetches the test files and runs the whole test suite: once in an
# optimised build and once under AddressSanitizer and UndefinedBehaviorSanitizer. Both builds treat
# compiler warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/testdata.sh build/testdata >/dev/null

# Every C++ source follows the committed .clang-format; the builds below turn warnings into errors.
find common driver engine enginelib fuzz imagefile params tests \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILMO_WERROR=ON
(cd build && ctest --output-on-failure -j "$(nproc)")

if [ "${QUILMO_SKIP_SANITIZERS:-0}" != 1 ]; then
  bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILMO_SANITIZE=ON -DQUILMO_WERROR=ON
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-asan && ctest --output-on-failure -j "$(nproc)")
fi
