# Shared by the run and test scripts: install what is missing, configure and build.
set -euo pipefail

BV_SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bv_install_missing() {
  local missing=()
  local pkg
  while read -r pkg; do
    [ -n "$pkg" ] || continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done < "$BV_SOURCE_DIR/scripts/packages.txt"
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q < /dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" < /dev/null
}

# The test build: the sanitizers, warnings as errors. Line tables (-g1) are all the sanitizers'
# reports need, and the tree builds faster without full debug information. The programs' code
# is optimised a little (-O1, as the sanitizers' own advice goes): the suite spent a third more
# processor time at -O0. The test code compiles plain, a few files to a unit, their headers
# parsed once for the few.
BV_TEST_BUILD_OPTIONS=(-DCMAKE_BUILD_TYPE=Debug -DBENCHVIEW_WERROR=ON -DBENCHVIEW_SANITIZE=address
  "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" -DBENCHVIEW_UNITY_TESTS=ON -DBENCHVIEW_BENCH=OFF
  -DBENCHVIEW_TEST_CODE_OPTIONS=-O0)
# The build users run (scripts/run.sh): optimised, no sanitizer, the programs only.
BV_RUN_BUILD_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBENCHVIEW_TESTS=OFF -DBENCHVIEW_BENCH=OFF)
# The same flags with the tests (the compiler cache gives the programs' objects of the run build
# back), so that a fault only an optimised, unsanitized build shows fails a test; the test code
# itself compiles plain, most of that build's time otherwise.
BV_RUN_TEST_BUILD_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBENCHVIEW_BENCH=OFF -DBENCHVIEW_UNITY_TESTS=ON
  "-DBENCHVIEW_TEST_CODE_OPTIONS=-O0;-g0")
# The benchmarks' build.
BV_BENCH_BUILD_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DBENCHVIEW_TESTS=OFF -DBENCHVIEW_BENCH=ON)
# The real board's devices: it cannot run here, so it is compiled and linked only. The run
# build's flags let the compiler cache give back every file the board switch does not reach.
BV_BOARD_BUILD_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBENCHVIEW_BOARD=ON -DBENCHVIEW_TESTS=OFF
  -DBENCHVIEW_BENCH=OFF)

# bv_configure BUILD_DIR [cmake options...]
bv_configure() {
  local dir="$1"
  shift
  cmake -S "$BV_SOURCE_DIR" -B "$dir" -G Ninja "$@"
}

# bv_build BUILD_DIR [cmake options...]
bv_build() {
  bv_configure "$@"
  cmake --build "$1" --parallel "$(nproc)"
}

# bv_run_tests [ctest options...]: from the build directory, every test under a virtual display:
# each binary whole in one process (or in its groups), the timing cases alone one process each;
# the per-case registrations (label "case") are left out, their cases having run in the whole
# binary. The build's resource file bounds how many real-time processes run at once.
bv_run_tests() {
  export ASAN_OPTIONS="detect_leaks=0"
  # Undefined behaviour fails the test that meets it (programs the tests start inherit this).
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # -noreset: the server would otherwise reset whenever its last client leaves, refusing the
  # connections of tests that start meanwhile.
  local resources=()
  [ -f test_resources.json ] && resources=(--resource-spec-file "$PWD/test_resources.json")
  # A fresh build has no measured costs, and CTest would start the longest tests late: it gets
  # those of an idle run (tests/ctest_costs.txt, a copy of Testing/Temporary/CTestCostData.txt).
  if [ ! -f Testing/Temporary/CTestCostData.txt ] && [ -f "$BV_SOURCE_DIR/tests/ctest_costs.txt" ]; then
    mkdir -p Testing/Temporary
    cp "$BV_SOURCE_DIR/tests/ctest_costs.txt" Testing/Temporary/CTestCostData.txt
  fi
  # Most tests wait on timers and the simulated board's clock for much of their time: a quarter
  # more processes than processors keeps the processors busy (221 s instead of 248 s here).
  local jobs="${BV_TEST_JOBS:-$(( $(nproc) * 5 / 4 ))}"
  # BV_TEST_SELECT: the labels to leave out (-LE) or to run (-L); by default every test but the
  # per-case registrations and the benchmarks' runs.
  local select=(${BV_TEST_SELECT:--LE ^(case|bench)\$})
  xvfb-run -a -s "-screen 0 800x480x24 -noreset" \
    ctest --output-on-failure --timeout 120 -j"$jobs" "${select[@]}" "${resources[@]}" "$@" < /dev/null
}
