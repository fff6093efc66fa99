#!/usr/bin/env bash
# Installs what is missing, builds, fetches the test files and runs the whole test suite: once in an
# optimised build and once under AddressSanitizer and UndefinedBehaviorSanitizer. Both builds treat
# compiler warnings as errors. Every test must run: a skipped test, or a test file missing from the
# test-data cache, fails the suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/testdata.sh build/testdata >/dev/null

# Every C++ source follows the committed .clang-format; the builds below turn warnings into errors.
find common driver engine enginelib fuzz imagefile params tests \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format --dry-run --Werror

# Runs every test of one build folder. ctest counts a skipped or disabled test as passed; here every
# test must run, so a summary that lists tests that did not run fails the suite like a failed test.
run_tests() {
  local summary="$1/ctest-summary.log"
  (cd "$1" && ctest --output-on-failure -j "$(nproc)") | tee "$summary"
  if grep -q "The following tests did not run:" "$summary"; then
    echo "test: tests in $1 were skipped or did not run (see above); every test must run" >&2
    return 1
  fi
}

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILMO_WERROR=ON
run_tests build

if [ "${QUILMO_SKIP_SANITIZERS:-0}" != 1 ]; then
  bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILMO_SANITIZE=ON -DQUILMO_WERROR=ON
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_tests build-asan
fi
