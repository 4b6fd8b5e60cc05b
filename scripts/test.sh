#!/usr/bin/env bash
# Installs what is missing, then builds every configuration of the tree and checks each:
#   build/test     AddressSanitizer + UndefinedBehaviorSanitizer: every test
#   build/run      what scripts/run.sh builds, then the run command itself as a user starts it,
#                  every mode visited over SCPI and the web service (scripts/smoke_run.py)
#   build/runtest  the run build's flags with the tests: every test again
#   build/bench    Release, the benchmarks: each one once, for a few iterations
#   build/board    the real board's devices: compiled and linked, it cannot run here
# and every program of each loads whole (scripts/check_symbols.sh). The builds run side by side,
# then the two suites, the run command and the benchmarks; the tests that time a quiet machine
# (label "alone") at the end with no suite beside them, one at a time in each build (but the
# cases registered to run beside each other).
# BENCHVIEW_TEST_CONFIGS picks configurations (default "test run bench board"; "test" alone is
# the sanitized suite).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bv_install_missing
configs=" ${BENCHVIEW_TEST_CONFIGS:-test run bench board} "
wants() { [[ "$configs" == *" $1 "* ]]; }

started=$(date +%s)
say() { printf '[%4d s] %s\n' $(( $(date +%s) - started )) "$*"; }
logs="$BV_SOURCE_DIR/build/logs"
rm -rf "$logs"
mkdir -p "$logs"
failed=()
suites=()
pids=()

# build NAME DIR OPTIONS...: configures and builds, then checks that every program loads whole.
# Leaves NAME.build-failed or NAME.symbols-failed in the logs when it does not.
build() {
  local name="$1" dir="$2"
  shift 2
  say "build $name"
  if ! bv_build "$dir" "$@" > "$logs/build-$name.log" 2>&1; then
    tail -n 80 "$logs/build-$name.log"
    say "build $name FAILED"
    touch "$logs/$name.build-failed"
    return 1
  fi
  say "built $name"
  bash "$BV_SOURCE_DIR/scripts/check_symbols.sh" "$dir" || touch "$logs/$name.symbols-failed"
}

# suite NAME DIR [environment...]: the build's tests in the background, into a log.
suite() {
  local name="$1" dir="$2"
  shift 2
  ( cd "$dir" && env "$@" bash -c "source '$BV_SOURCE_DIR/scripts/common.sh' && bv_run_tests" ) \
    > "$logs/tests-$name.log" 2>&1 &
  suites+=("$name")
  pids+=($!)
  say "tests of $name started"
}

# Two suites share the processors. Most of their tests wait on the simulated board's clock (side
# by side in twelve processes they kept about four processors busy): the sanitized suite, the
# longer, takes as many processes as processors, the run build's suite seven eighths. (Twice as
# many kept every processor busy and took longer: the sanitized screens' cases are the processor's.)
test_jobs=$(nproc)
runtest_jobs=$(( $(nproc) * 7 / 8 ))
background_select="BV_TEST_SELECT=-LE ^(case|bench|alone)\$"

# Every build first (a suite beside a parallel build had its timing tests starved), the builds
# side by side: their serial steps (code generation, the last links, the symbol checks) overlap.
# The run build and its tests' build compile the programs with the same flags: from a warm
# compiler cache each takes them from it, and only what changed since is compiled twice (one
# after the other, the pair was the longest chain of the builds).
builds=()
wants test && { build test "$BV_SOURCE_DIR/build/test" "${BV_TEST_BUILD_OPTIONS[@]}" & builds+=($!); }
if wants run; then
  build run "$BV_SOURCE_DIR/build/run" "${BV_RUN_BUILD_OPTIONS[@]}" &
  builds+=($!)
  build runtest "$BV_SOURCE_DIR/build/runtest" "${BV_RUN_TEST_BUILD_OPTIONS[@]}" &
  builds+=($!)
fi
wants bench && { build bench "$BV_SOURCE_DIR/build/bench" "${BV_BENCH_BUILD_OPTIONS[@]}" & builds+=($!); }
wants board && { build board "$BV_SOURCE_DIR/build/board" "${BV_BOARD_BUILD_OPTIONS[@]}" & builds+=($!); }
for pid in "${builds[@]}"; do
  wait "$pid" || true
done
if compgen -G "$logs/*.build-failed" > /dev/null; then
  say "FAILED: a build"
  exit 1
fi
for marker in "$logs"/*.symbols-failed; do
  [ -e "$marker" ] && failed+=("symbols of $(basename "$marker" .symbols-failed)")
done

wants test && suite test "$BV_SOURCE_DIR/build/test" "$background_select" "BV_TEST_JOBS=$test_jobs"
wants run && suite runtest "$BV_SOURCE_DIR/build/runtest" "$background_select" "BV_TEST_JOBS=$runtest_jobs"
# The benchmarks' figures are not judged here, so they run beside the suites: most of their time
# is the scope view's fixed measuring windows, about one processor.
wants bench && suite bench "$BV_SOURCE_DIR/build/bench" "BV_TEST_SELECT=-L ^bench\$" "BV_TEST_JOBS=2"
if wants run; then
  say "the run command, started as a user starts it"
  if python3 "$BV_SOURCE_DIR/scripts/smoke_run.py" > "$logs/smoke.log" 2>&1; then
    say "the run command passed"
  else
    cat "$logs/smoke.log"
    failed+=("the run command")
  fi
fi

for i in "${!suites[@]}"; do
  wait "${pids[$i]}" || failed+=("tests of ${suites[$i]}")
  say "tests of ${suites[$i]} ended"
done
# The timing tests with no suite beside them, each alone in its build (the recorder's two beside
# each other, as their registration allows): the two builds' side by side, two to four processes
# on a quiet machine.
alone=()
for name in test runtest; do
  [ -d "$BV_SOURCE_DIR/build/$name" ] && [[ " ${suites[*]} " == *" $name "* ]] || continue
  suites+=("$name-alone")
  ( cd "$BV_SOURCE_DIR/build/$name" && BV_TEST_SELECT="-L ^alone\$" BV_TEST_JOBS=2 bv_run_tests ) \
    > "$logs/tests-$name-alone.log" 2>&1 &
  alone+=("$name:$!")
done
for entry in "${alone[@]}"; do
  wait "${entry#*:}" || failed+=("tests of ${entry%%:*}-alone")
  say "tests of ${entry%%:*}-alone ended"
done

passed=0
failures=0
for name in "${suites[@]}"; do
  echo "==== tests of $name"
  cat "$logs/tests-$name.log"
  line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/tests-$name.log" | tail -n 1 || true)"
  if [ -n "$line" ]; then
    total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")"
    bad="$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")"
    passed=$(( passed + total - bad ))
    failures=$(( failures + bad ))
  else
    failures=$(( failures + 1 ))
  fi
done
say "done"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
fi
# The checks that are not CTest's (symbols, the run command) count one each.
others=0
for f in "${failed[@]}"; do
  [[ "$f" == "tests of "* ]] || others=$(( others + 1 ))
done
echo "total: $passed passed, $(( failures + others )) failed"
[ ${#failed[@]} -eq 0 ]
