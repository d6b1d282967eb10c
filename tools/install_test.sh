#!/usr/bin/env bash
# install_test.sh BUILD_DIR MAKE_BOARD DEMO_BOARD BINDIR MANDIR DOCDIR SOURCE_DIR VERSION KIND
#
# KIND is "hardened" for a build with the hardening flags, the build a package
# is made from; in any other build (the sanitizer build) lintian and
# hardening-check are not run.
#
# Installs the build into scratch prefixes (with --prefix and with DESTDIR),
# runs the installed program on a generated board, checks that the manual
# page renders without warnings and that man finds it, and builds the Debian
# package: its fields, its documents, lintian --pedantic, hardening-check,
# the program it holds and its systemd examples. Prints what failed and ends
# with status 1 on any fault.
set -euo pipefail
build=$1 make_board=$2 demo=$3 bindir=$4 mandir=$5 docdir=$6 source=$7 version=$8 kind=$9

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
  # The program's version is the project's, without its last part; the
  # banner is the program's own text and stays as it is.
  expect_file "$tmp/out" "tavelo ${version%.*}\nTAVELO [ZEPHO REALTIME MSG MONITOR V11.16]\n"
}

# check_manual PAGE LABEL: the page, compressed with gzip -9n, renders
# without a warning.
check_manual() {
  local page=$1 label=$2 warnings
  [ -f "$page" ] || { fail "$label: no manual page at $page"; return; }
  gzip -t "$page" 2>/dev/null || fail "$label: $page is not gzip data"
  warnings=$(LC_ALL=C MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$label: man warns: $warnings"
  warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$label: groff warns: $warnings"
  LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'tavelo - real-time message monitor' ||
    fail "$label: the page has no NAME line"
}

# check_stripped BINARY LABEL: no symbol table is left in the program.
check_stripped() {
  if LC_ALL=C readelf -SW "$1" | grep -q '\.symtab'; then fail "$2: $1 is not stripped"; fi
}

# check_docs DIR LABEL: the license and the changelog in a doc directory.
check_docs() {
  local dir=$1 label=$2
  # The copyright file is in Debian's machine-readable format and carries
  # LICENSE's notice and text (one blank of indent, " ." for a blank line).
  [ "$(head -n 1 "$dir/copyright" 2>/dev/null)" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "$label: $dir/copyright is not a machine-readable copyright file"
  grep -qx 'Copyright: 2026 The TAVELO developers' "$dir/copyright" 2>/dev/null ||
    fail "$label: no copyright holder in $dir/copyright"
  grep -qx 'License: Expat' "$dir/copyright" 2>/dev/null || fail "$label: no License: Expat"
  sed -n '/^License: Expat$/,$p' "$dir/copyright" 2>/dev/null | tail -n +2 |
    sed -e 's/^ \.$//' -e 's/^ //' >"$tmp/license-text"
  sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" >"$tmp/license-want"
  cmp -s "$tmp/license-text" "$tmp/license-want" ||
    fail "$label: the license text in $dir/copyright is not LICENSE's"
  # The changelog, gzip -9n, names this version in its newest entry.
  gzip -t "$dir/changelog.gz" 2>/dev/null || fail "$label: no changelog.gz in $dir"
  [ "$(gzip -dc "$dir/changelog.gz" 2>/dev/null | head -n 1)" = \
    "tavelo ($version) unstable; urgency=medium" ] ||
    fail "$label: changelog.gz starts with $(gzip -dc "$dir/changelog.gz" 2>&1 | head -n 1)"
  [ "$(gzip -dc "$dir/changelog.gz" | gzip -9n | od -An -tx1)" = "$(od -An -tx1 "$dir/changelog.gz")" ] ||
    fail "$label: changelog.gz is not compressed with gzip -9n"
  local f
  for f in tavelo-oneshot.service tavelo-oneshot.timer; do
    cmp -s "$dir/examples/$f" "$source/docs/examples/$f" || fail "$label: no examples/$f"
  done
}

cd "$tmp"

# 0. Every cron line of the README and the manual page, and the example
# service, call the program by the absolute path of an install (cron's PATH
# is /usr/bin:/bin on Debian, so a bare name misses /usr/local/bin).
cron_lines=$(grep -hE '^[0-9*][0-9*/,-]* +[0-9*][0-9*/,-]* +\* +\* +\* ' \
  "$source/README.md" "$source/docs/tavelo.1" || true)
[ -n "$cron_lines" ] || fail "no cron line in the README or the manual page"
while IFS= read -r line; do
  case "$line" in
    *" /usr/bin/tavelo /S "* | *" /usr/local/bin/tavelo /S "*) ;;
    *) fail "cron line without the program's absolute path: $line" ;;
  esac
done <<<"$cron_lines"
grep -qx 'ExecStart=/usr/bin/tavelo /S /O:REPORT.LOG' "$source/docs/examples/tavelo-oneshot.service" ||
  fail "the example service does not run /usr/bin/tavelo /S /O:REPORT.LOG"

grep -q "^\.TH TAVELO 1 \".*\" \"tavelo ${version%.*}\"" "$source/docs/tavelo.1" ||
  fail "the manual page's title line does not name tavelo ${version%.*}"

# 1. cmake --install --strip with a prefix, as the README shows it.
cmake --install "$build" --strip --prefix "$tmp/prefix" >/dev/null
check_usage "$tmp/prefix/$bindir/tavelo" prefix
check_stripped "$tmp/prefix/$bindir/tavelo" prefix
run_on_board "$tmp/prefix/$bindir/tavelo" prefix
check_manual "$tmp/prefix/$mandir/man1/tavelo.1.gz" prefix
check_docs "$tmp/prefix/$docdir" prefix
# man finds the compressed page in the prefix's manual directory.
found=$(MANPATH="$tmp/prefix/$mandir" man -w tavelo 2>&1) || true
[ "$found" = "$tmp/prefix/$mandir/man1/tavelo.1.gz" ] || fail "prefix: man -w tavelo gives $found"
MANPATH="$tmp/prefix/$mandir" LC_ALL=C MANWIDTH=80 man tavelo 2>/dev/null |
  grep -q 'tavelo - real-time message monitor' || fail "prefix: man tavelo shows no page"

# 2. DESTDIR is honoured: nothing lands outside it.
DESTDIR="$tmp/dest" cmake --install "$build" --prefix /usr/local >/dev/null
[ -x "$tmp/dest/usr/local/$bindir/tavelo" ] || fail "DESTDIR: no program under DESTDIR"
[ -f "$tmp/dest/usr/local/$mandir/man1/tavelo.1.gz" ] || fail "DESTDIR: no manual page"
[ -f "$tmp/dest/usr/local/$docdir/copyright" ] || fail "DESTDIR: no copyright file"

# 3. The Debian package: its fields, its files, and the program it holds.
if command -v dpkg-deb >/dev/null && [ -f "$build/CPackConfig.cmake" ]; then
  (cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) ||
    fail "cpack: $(tail -n 5 "$tmp/cpack.log")"
  deb=$(ls "$tmp"/pkg/tavelo_*.deb 2>/dev/null | head -n 1)
  if [ -z "$deb" ]; then
    fail "cpack made no tavelo_*.deb"
  else
    [ "$(dpkg-deb -f "$deb" Package)" = tavelo ] || fail "deb: wrong package name"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
      fail "deb: Version is $(dpkg-deb -f "$deb" Version), want $version"
    depends=$(dpkg-deb -f "$deb" Depends)
    case "$depends" in *libc6*) ;; *) fail "deb: Depends is '$depends'" ;; esac
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "deb: no maintainer"
    dpkg-deb -x "$deb" "$tmp/deb"
    check_usage "$tmp/deb/usr/bin/tavelo" deb
    check_stripped "$tmp/deb/usr/bin/tavelo" deb
    run_on_board "$tmp/deb/usr/bin/tavelo" deb
    check_manual "$tmp/deb/usr/share/man/man1/tavelo.1.gz" deb
    check_docs "$tmp/deb/usr/share/doc/tavelo" deb
    if command -v dpkg-parsechangelog >/dev/null; then
      gzip -dc "$tmp/deb/usr/share/doc/tavelo/changelog.gz" >"$tmp/changelog"
      [ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version 2>&1)" = "$version" ] ||
        fail "deb: dpkg-parsechangelog reads $(dpkg-parsechangelog -l "$tmp/changelog" -S Version 2>&1)"
    fi

    # lintian at its most particular level: no error (E:) and no warning
    # (W:); the informational (I:) and pedantic (P:) tags left are shown.
    if [ "$kind" != hardened ]; then
      echo "SKIP: lintian and hardening-check (this build is not hardened, so no package is made from it)"
    elif ! command -v lintian >/dev/null; then
      fail "lintian is not installed (it is in scripts/test-packages.txt)"
    else
      rc=0
      lintian --pedantic --display-info --fail-on none "$deb" >"$tmp/lintian.out" 2>"$tmp/lintian.err" || rc=$?
      [ "$rc" -eq 0 ] || fail "lintian ended with status $rc: $(tail -n 5 "$tmp/lintian.err")"
      if grep -E '^[EW]: ' "$tmp/lintian.out" >"$tmp/lintian.bad"; then
        fail "lintian: $(cat "$tmp/lintian.bad")"
      fi
      grep -E '^[IP]: ' "$tmp/lintian.out" | sed 's/^/lintian (left as it is): /' || true
    fi

    # The hardening of Debian 12's builds. Debian 12 builds no control-flow
    # protection on amd64 (dpkg-buildflags gives no -fcf-protection there),
    # so that one line of hardening-check is not asked for.
    if [ "$kind" != hardened ]; then
      :
    elif ! command -v hardening-check >/dev/null; then
      fail "hardening-check is not installed (devscripts, in scripts/test-packages.txt)"
    elif ! hardening-check --nocfprotection "$tmp/deb/usr/bin/tavelo" >"$tmp/hardening" 2>&1; then
      fail "hardening-check: $(cat "$tmp/hardening")"
    fi

    # The systemd examples, installed as the README says on a machine with
    # the package: systemd-analyze verify checks every setting, that the
    # program of ExecStart= is there and that man finds Documentation=.
    if command -v systemd-analyze >/dev/null && [ -d /usr/lib/systemd/system ]; then
      root=$tmp/root
      mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd"
      cp -a "$tmp/deb/usr" "$root/"
      cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
      cp "$tmp/deb/usr/share/doc/tavelo/examples/"tavelo-oneshot.* "$root/etc/systemd/system/"
      MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" \
        tavelo-oneshot.service tavelo-oneshot.timer >"$tmp/verify" 2>&1 ||
        fail "systemd-analyze verify: $(cat "$tmp/verify")"
    else
      echo "SKIP: systemd-analyze verify of the timer pair (systemd is not installed here)"
    fi
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "install test passed"
