#!/usr/bin/env bash
# Every program of a build directory loads whole: the dynamic loader binds each symbol of the
# program and of every library it needs, as a start with LD_BIND_NOW would (ldd -r), and none is
# undefined or missing. A library that reaches another only through symbols it leaves undefined
# (libsrfftw's calls into libsfftw) fails here, not at the user's first FFT.
# check_symbols.sh BUILD_DIR...
set -euo pipefail

# check_one FILE: prints what does not bind, nothing for a program that loads whole.
check_one() {
  local file="$1"
  head -c 4 "$file" 2>/dev/null | grep -q $'\x7fELF' || return 0
  readelf -l "$file" 2>/dev/null | grep -q 'Requesting program interpreter' || return 0
  echo "program $file"
  local bad
  bad="$(ldd -r "$file" 2>&1 | grep -E 'undefined symbol|not found|not a dynamic' || true)"
  [ -z "$bad" ] || sed "s|^|bad $file: |" <<<"$bad" | head -n 40
}
export -f check_one

status=0
for dir in "$@"; do
  report="$(find "$dir" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print0 \
    | xargs -0 -r -n 1 -P "$(nproc)" bash -c 'check_one "$1"' _)"
  count="$(grep -c '^program ' <<<"$report" || true)"
  if grep -q '^bad ' <<<"$report"; then
    echo "check_symbols: programs of $dir that do not load whole:" >&2
    grep '^bad ' <<<"$report" | sed "s|^bad $dir/|  |" >&2
    status=1
  fi
  echo "check_symbols: $count programs in $dir"
  if [ "$count" -eq 0 ]; then
    echo "check_symbols: no program in $dir" >&2
    status=1
  fi
done
exit "$status"
