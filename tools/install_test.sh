#!/usr/bin/env bash
# install_test.sh BUILD_DIR MAKE_BOARD DEMO_BOARD BINDIR MANDIR
#
# Installs the build into scratch prefixes (with --prefix and with DESTDIR),
# runs the installed program on a generated board, checks that the manual
# page renders without warnings, and builds the Debian package and runs the
# program it holds. Prints what failed and ends with status 1 on any fault.
set -euo pipefail
build=$1 make_board=$2 demo=$3 bindir=$4 mandir=$5

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect_file FILE BYTES: the file holds exactly these bytes (printf format).
expect_file() {
  local want
  want=$(printf "$2" | od -An -c)
  [ "$(od -An -c "$1" 2>/dev/null)" = "$want" ] || fail "$1 holds $(od -An -c "$1" 2>&1), want $want"
}

# run_on_board BINARY LABEL: the one-shot mode on a fresh demo board.
run_on_board() {
  local bin=$1 label=$2 board="$tmp/board-$2" rc
  "$make_board" "$demo" "$board" >/dev/null
  rc=0
  (cd "$board" && "$bin" /S /O:REPORT.LOG </dev/null >"$tmp/out" 2>"$tmp/err") || rc=$?
  [ "$rc" -eq 0 ] || fail "$label: /S on the demo board ended with status $rc: $(cat "$tmp/err")"
  [ ! -s "$tmp/out" ] || fail "$label: /S wrote on standard output: $(head -c 200 "$tmp/out")"
  [ ! -s "$tmp/err" ] || fail "$label: /S wrote on standard error: $(head -c 200 "$tmp/err")"
  # The hourly-style cycle of /S reports 1041 to 1050 (1045 removed) and
  # leaves 1051, the newest message in the base's last partial slot.
  expect_file "$board/TAVELO.dat" '1050\r\n'
  [ -f "$board/REPORT.LOG" ] || fail "$label: no REPORT.LOG (spelled as typed)"
  local reports
  reports=$(grep -c '^READ:' "$board/REPORT.LOG" 2>/dev/null || true)
  [ "$reports" = 9 ] || fail "$label: $reports report blocks in the log, want 9"
  grep -q '^BID\$: 1041_DK2XY' "$board/REPORT.LOG" 2>/dev/null || fail "$label: no report of 1041"
  if grep -q '1051_DL1ABC' "$board/REPORT.LOG" 2>/dev/null; then fail "$label: 1051 reported by /S"; fi

  # Nothing new: the state line stays as it is.
  rc=0
  (cd "$board" && "$bin" /S /O:REPORT.LOG </dev/null >/dev/null 2>&1) || rc=$?
  [ "$rc" -eq 0 ] || fail "$label: second /S ended with status $rc"
  expect_file "$board/TAVELO.dat" '1050\r\n'

  # A missing state file is a failure cron must see: status 1 and stderr.
  rm "$board/TAVELO.dat"
  rc=0
  (cd "$board" && "$bin" /S /O:REPORT.LOG </dev/null >/dev/null 2>"$tmp/err") || rc=$?
  [ "$rc" -eq 1 ] || fail "$label: missing TAVELO.dat ended with status $rc, want 1"
  grep -q 'Error: TAVELO.DAT not found!' "$tmp/err" || fail "$label: no error on stderr"
}

# check_usage BINARY LABEL
check_usage() {
  local bin=$1 label=$2 rc=0
  "$bin" /O:LOG /? >"$tmp/out" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "$label: /? ended with status $rc"
  [ "$(head -n 1 "$tmp/out")" = "Usage: tavelo [/F] [/H | /H2] [/M:mm] [/PH] [/S] [/O:name]" ] ||
    fail "$label: /? shows $(head -n 1 "$tmp/out")"
  [ ! -e LOG ] || fail "$label: /? opened the log"
  "$bin" --version >"$tmp/out" 2>&1 || fail "$label: --version failed"
  expect_file "$tmp/out" 'tavelo 11.16\nTAVELO [ZEPHO REALTIME MSG MONITOR V11.16]\n'
}

# check_manual PAGE LABEL: renders without a warning.
check_manual() {
  local page=$1 label=$2 warnings
  [ -f "$page" ] || { fail "$label: no manual page at $page"; return; }
  warnings=$(LC_ALL=C MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$label: man warns: $warnings"
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$label: groff warns: $warnings"
  LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'tavelo - real-time message monitor' ||
    fail "$label: the page has no NAME line"
}

cd "$tmp"

# 1. cmake --install with a prefix.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
check_usage "$tmp/prefix/$bindir/tavelo" prefix
run_on_board "$tmp/prefix/$bindir/tavelo" prefix
check_manual "$tmp/prefix/$mandir/man1/tavelo.1" prefix

# 2. DESTDIR is honoured: nothing lands outside it.
DESTDIR="$tmp/dest" cmake --install "$build" --prefix /usr/local >/dev/null
[ -x "$tmp/dest/usr/local/$bindir/tavelo" ] || fail "DESTDIR: no program under DESTDIR"
[ -f "$tmp/dest/usr/local/$mandir/man1/tavelo.1" ] || fail "DESTDIR: no manual page"

# 3. The Debian package: its fields, its files, and the program it holds.
if command -v dpkg-deb >/dev/null && [ -f "$build/CPackConfig.cmake" ]; then
  (cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) ||
    fail "cpack: $(tail -n 5 "$tmp/cpack.log")"
  deb=$(ls "$tmp"/pkg/tavelo_*.deb 2>/dev/null | head -n 1)
  if [ -z "$deb" ]; then
    fail "cpack made no tavelo_*.deb"
  else
    [ "$(dpkg-deb -f "$deb" Package)" = tavelo ] || fail "deb: wrong package name"
    depends=$(dpkg-deb -f "$deb" Depends)
    case "$depends" in *libc6*) ;; *) fail "deb: Depends is '$depends'" ;; esac
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "deb: no maintainer"
    dpkg-deb -x "$deb" "$tmp/deb"
    check_usage "$tmp/deb/usr/bin/tavelo" deb
    run_on_board "$tmp/deb/usr/bin/tavelo" deb
    check_manual "$tmp/deb/usr/share/man/man1/tavelo.1" deb
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "install test passed"
