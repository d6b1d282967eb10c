#!/usr/bin/env bash
# install_test.sh BUILD_DIR BINDIR MANDIR DOCDIR DATADIR UNITDIR SYSUSERSDIR SOURCE_DIR VERSION KIND
#
# KIND is "hardened" for a build with the hardening flags (the normal build);
# only there are the Debian packages built and checked. The sanitizer build
# checks the installs with cmake alone.
#
# 1. The documents of the source tree: every cron line and unit runs the
#    program by an absolute path; the versions of CMakeLists.txt,
#    CHANGELOG.md and debian/changelog agree.
# 2. `cmake --install --strip` into a prefix, and with DESTDIR: the files an
#    install holds, the programs stripped and answering, the manual pages,
#    the documents, the units; the autopkgtest's check on that install.
# 3. The Debian way, in a copy of the source tree: dpkg-buildpackage -us -uc
#    makes the source package, tavelo, tavelo-tools and their dbgsym
#    packages; lintian --pedantic on the .changes has no E: or W: (the I:
#    and P: tags are shown); hardening-check passes on every program; the
#    packages hold exactly the files listed here, with the package's
#    documents the same as those of `cmake --install`; the units pass
#    systemd-analyze verify as instances of a board directory, alone and
#    with each drop-in of the examples; `systemd-analyze security
#    --offline=true` gives each service's exposure, shown and held to its
#    ceiling (tavelo@.service 2.5, tavelo-oneshot@.service 2.0); the
#    sysusers.d file makes the user tavelo.
# 4. Both packages installed with dpkg (as root, when neither is installed
#    yet; else unpacked into a scratch root): no unit enabled, the user
#    tavelo made, the autopkgtest's check passes, and a purge leaves nothing
#    behind (the user stays, as Debian keeps a package's users: the test
#    removes the one it made).
#
# TAVELO_JOBS (default: every core) limits the package build and its tests.
# Prints what failed and ends with status 1 on any fault.
set -euo pipefail
[ $# -eq 10 ] || { echo "usage: install_test.sh BUILD_DIR BINDIR MANDIR DOCDIR DATADIR UNITDIR SYSUSERSDIR SOURCE_DIR VERSION KIND ($# arguments given)" >&2; exit 2; }
build=$1 bindir=$2 mandir=$3 docdir=$4 datadir=$5 unitdir=$6 sysusersdir=$7 source=$8 version=$9 kind=${10}
jobs=${TAVELO_JOBS:-$(nproc 2>/dev/null || echo 2)}

tmp=$(mktemp -d)
installed_by_test=()
user_by_test=no
cleanup() {
  if [ ${#installed_by_test[@]} -gt 0 ]; then
    dpkg --purge "${installed_by_test[@]}" >/dev/null 2>&1 || true
  fi
  if [ "$user_by_test" = yes ]; then
    userdel tavelo >/dev/null 2>&1 || true
    groupdel tavelo >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The units, the sysusers.d files and the examples of docs/examples/ as an
# install names them; the drop-ins among the examples.
units=() sysusers=() examples=() dropins=()
for f in "$source"/docs/examples/*; do
  case "$f" in
    *.service | *.timer | *.socket) units+=("$(basename "$f")") ;;
    *.sysusers) sysusers+=("$(basename "$f" .sysusers).conf") ;;
    *) examples+=("$(basename "$f")") ;;
  esac
  case "$f" in *.conf) dropins+=("$(basename "$f")") ;; esac
done
[ ${#units[@]} -gt 0 ] || fail "no systemd unit in docs/examples/"

# expected_files PREFIX PACKAGE: the files (not directories) a package holds
# below PREFIX, sorted, one a line; PACKAGE "all" for a cmake install.
expected_files() {
  local p=$1 pkg=$2 u e
  {
    if [ "$pkg" = tavelo ] || [ "$pkg" = all ]; then
      echo "$p/$bindir/tavelo"
      echo "$p/$mandir/man1/tavelo.1.gz"
      for e in README.md.gz changelog.gz copyright linux.md.gz; do echo "$p/$docdir/$e"; done
      for e in "${examples[@]}"; do echo "$p/$docdir/examples/$e"; done
      for u in "${units[@]}"; do echo "$p/$unitdir/$u"; done
      for u in "${sysusers[@]}"; do echo "$p/$sysusersdir/$u"; done
    fi
    if [ "$pkg" = tavelo-tools ] || [ "$pkg" = all ]; then
      echo "$p/$bindir/tavelo-bbs-sim"
      echo "$p/$bindir/tavelo-make-board"
      echo "$p/$mandir/man1/tavelo-bbs-sim.1.gz"
      echo "$p/$mandir/man1/tavelo-make-board.1.gz"
      echo "$p/$datadir/tavelo-tools/demo-board.txt"
    fi
    if [ "$pkg" = tavelo-tools ]; then
      echo "$p/share/doc/tavelo-tools/changelog.gz"
      echo "$p/share/doc/tavelo-tools/copyright"
      echo "$p/share/lintian/overrides/tavelo-tools"
    fi
  } | LC_ALL=C sort
}

# check_file_list ROOT PREFIX PACKAGE LABEL: ROOT holds exactly those files.
check_file_list() {
  local root=$1 prefix=$2 pkg=$3 label=$4
  (cd "$root" && find . \( -type f -o -type l \) | sed 's|^\.||' | LC_ALL=C sort) >"$tmp/files-have"
  expected_files "$prefix" "$pkg" >"$tmp/files-want"
  cmp -s "$tmp/files-have" "$tmp/files-want" ||
    fail "$label: the files differ from the list (- wanted, + found): $(diff -u "$tmp/files-want" "$tmp/files-have" | grep '^[-+]/' || true)"
}

# check_programs BINDIR LABEL: the programs answer, name the version, are
# stripped.
check_programs() {
  local dir=$1 label=$2 rc=0 p
  "$dir/tavelo" /? /O:LOG >"$tmp/out" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "$label: tavelo /? ended with status $rc"
  [ "$(head -n 1 "$tmp/out")" = "Usage: tavelo [/F] [/H | /H2] [/M:mm] [/PH] [/S] [/O:name]" ] ||
    fail "$label: /? shows $(head -n 1 "$tmp/out")"
  [ ! -e LOG ] || fail "$label: /? opened the log"
  # The version line is the package's version; the banner is the program's
  # own text and stays as it is.
  "$dir/tavelo" --version >"$tmp/out" 2>&1 || fail "$label: --version failed"
  [ "$(cat "$tmp/out")" = "tavelo $version"$'\n'"TAVELO [ZEPHO REALTIME MSG MONITOR V11.16]" ] ||
    fail "$label: --version says $(cat "$tmp/out")"
  for p in tavelo-make-board tavelo-bbs-sim; do
    "$dir/$p" --help >"$tmp/out" 2>&1 || fail "$label: $p --help failed"
    [ "$(head -n 1 "$tmp/out" | cut -d' ' -f1-2)" = "Usage: $p" ] ||
      fail "$label: $p --help shows $(head -n 1 "$tmp/out")"
  done
  for p in tavelo tavelo-make-board tavelo-bbs-sim; do
    if LC_ALL=C readelf -SW "$dir/$p" | grep -q '\.symtab'; then fail "$label: $p is not stripped"; fi
  done
}

# check_manuals MANDIR LABEL PAGE...: each page, compressed with gzip -9n,
# renders without a warning and shows the version in its footer.
check_manuals() {
  local dir=$1 label=$2 page name warnings
  shift 2
  for name in "$@"; do
    page=$dir/man1/$name.1.gz
    [ -f "$page" ] || { fail "$label: no manual page $page"; continue; }
    [ "$(gzip -dc "$page" | gzip -9n | od -An -tx1)" = "$(od -An -tx1 "$page")" ] ||
      fail "$label: $name.1.gz is not compressed with gzip -9n"
    warnings=$(LC_ALL=C MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$label: man warns on $name.1: $warnings"
    warnings=$(gzip -dc "$page" | groff -man -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$label: groff warns on $name.1: $warnings"
    LC_ALL=C MANWIDTH=80 man -l "$page" 2>/dev/null >"$tmp/page.txt"
    grep -q "^ *$name - " "$tmp/page.txt" || fail "$label: $name.1 has no NAME line"
    tail -n 1 "$tmp/page.txt" | grep -q "^tavelo $version  *[A-Z][a-z]* [0-9]\{4\}  *[A-Z-]*(1)\$" ||
      fail "$label: the footer of $name.1 is $(tail -n 1 "$tmp/page.txt")"
    if grep -q '@TAVELO' "$tmp/page.txt"; then fail "$label: $name.1 still has a placeholder"; fi
  done
  [ "$1" = tavelo ] || return 0
  # The monitor's page names the documents and the units where FILES and
  # SEE ALSO list them.
  LC_ALL=C MANWIDTH=200 man -l "$dir/man1/tavelo.1.gz" 2>/dev/null >"$tmp/page.txt"
  for name in README.md.gz linux.md.gz changelog.gz copyright examples/; do
    grep -q "/usr/share/doc/tavelo/$name" "$tmp/page.txt" || fail "$label: tavelo.1 does not name $name"
  done
  for name in "${units[@]}"; do
    grep -qF "${name}" "$tmp/page.txt" || fail "$label: tavelo.1 does not name $name"
  done
  sed -n '/^SEE ALSO/,$p' "$tmp/page.txt" | grep -q 'tavelo-make-board(1)' ||
    fail "$label: SEE ALSO does not name tavelo-make-board(1)"
}

# check_docs DOCDIR LABEL: the documents are the source tree's.
check_docs() {
  local dir=$1 label=$2 e
  cmp -s "$dir/copyright" "$source/debian/copyright" || fail "$label: copyright is not debian/copyright"
  gzip -dc "$dir/changelog.gz" 2>/dev/null | cmp -s - "$source/debian/changelog" ||
    fail "$label: changelog.gz is not debian/changelog"
  gzip -dc "$dir/README.md.gz" 2>/dev/null | cmp -s - "$source/README.md" || fail "$label: no README.md.gz"
  gzip -dc "$dir/linux.md.gz" 2>/dev/null | cmp -s - "$source/docs/linux.md" || fail "$label: no linux.md.gz"
  for e in "${examples[@]}"; do
    [ -f "$dir/examples/$e" ] || fail "$label: no examples/$e"
  done
}

# check_units UNITDIR BINDIR LABEL: the units run the install's program.
check_units() {
  local dir=$1 bin=$2 label=$3 u
  for u in "${units[@]}"; do
    if grep -q '@TAVELO' "$dir/$u"; then fail "$label: $u still has a placeholder"; fi
  done
  grep -qx "ExecStart=$bin/tavelo /S /O:REPORT.LOG" "$dir/tavelo-oneshot@.service" ||
    fail "$label: tavelo-oneshot@.service does not run $bin/tavelo /S /O:REPORT.LOG"
  # The service checks the board before each start, with the run's own
  # command line, and stops retrying a board that keeps failing.
  local run pre
  run=$(sed -n 's/^ExecStart=//p' "$dir/tavelo@.service")
  pre=$(sed -n 's/^ExecStartPre=//p' "$dir/tavelo@.service")
  [ -n "$run" ] && [ "$pre" = "$bin/tavelo --check ${run#"$bin/tavelo "}" ] ||
    fail "$label: tavelo@.service checks with \"$pre\" before \"$run\""
  grep -qx 'StartLimitBurst=[0-9]*' "$dir/tavelo@.service" ||
    fail "$label: tavelo@.service has no StartLimitBurst="
}

# installed_board BINDIR DATADIR LABEL: the autopkgtest's check on the programs.
installed_board() {
  local out
  if ! out=$(PATH="$1:$PATH" TAVELO_TOOLS_DATA="$2" AUTOPKGTEST_TMP=$(mktemp -d -p "$tmp") \
      sh "$source/debian/tests/installed-board" 2>&1); then
    fail "$3: debian/tests/installed-board: $out"
  fi
}

cd "$tmp"

# ---- 1. The source tree ----
cron_lines=$(grep -hE '^[0-9*][0-9*/,-]* +[0-9*][0-9*/,-]* +\* +\* +\* ' \
  "$source/README.md" "$source/docs/tavelo.1" || true)
[ -n "$cron_lines" ] || fail "no cron line in the README or the manual page"
while IFS= read -r line; do
  case "$line" in
    *" /usr/bin/tavelo /S "* | *" /usr/local/bin/tavelo /S "*) ;;
    *) fail "cron line without the program's absolute path: $line" ;;
  esac
done <<<"$cron_lines"
[ "$(sed -n '1s/^tavelo (\([^)]*\)).*/\1/p' "$source/debian/changelog")" = "$version" ] ||
  fail "debian/changelog's newest entry is not $version"
grep -q "^## $version - " "$source/CHANGELOG.md" || fail "CHANGELOG.md has no release $version"

# ---- 2. cmake --install ----
cmake --install "$build" --strip --prefix "$tmp/prefix" >/dev/null
check_file_list "$tmp/prefix" "" all "prefix"
check_programs "$tmp/prefix/$bindir" prefix
check_manuals "$tmp/prefix/$mandir" prefix tavelo tavelo-make-board tavelo-bbs-sim
check_docs "$tmp/prefix/$docdir" prefix
check_units "$tmp/prefix/$unitdir" "$tmp/prefix/$bindir" prefix
installed_board "$tmp/prefix/$bindir" "$tmp/prefix/$datadir/tavelo-tools" prefix
# man finds the compressed page in the prefix's manual directory.
found=$(MANPATH="$tmp/prefix/$mandir" man -w tavelo 2>&1) || true
[ "$found" = "$tmp/prefix/$mandir/man1/tavelo.1.gz" ] || fail "prefix: man -w tavelo gives $found"

# DESTDIR is honoured: everything lands below it, the units naming the
# program where it will run. (With the package's prefix, so that the
# package can be compared with it below.)
DESTDIR="$tmp/dest" cmake --install "$build" --prefix /usr >/dev/null
check_file_list "$tmp/dest" /usr all "DESTDIR"
check_units "$tmp/dest/usr/$unitdir" /usr/$bindir DESTDIR

if [ "$kind" != hardened ]; then
  echo "SKIP: the Debian packages (this build is not hardened; the normal build makes them)"
  [ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
  echo "install test passed"
  exit 0
fi

# ---- 3. The Debian packages, from a copy of the source tree ----
for tool in dpkg-buildpackage dh lintian hardening-check; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/test-packages.txt names its package)"
done
[ "$failures" -eq 0 ] || exit 1
src=$tmp/pkg/tavelo-$version
mkdir -p "$src"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # The files git knows or would add: no build directory, no editor file.
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    xargs -0 cp -a --parents -t "$src")
else
  tar -C "$source" --exclude='./build*' --exclude=./out -cf - . | tar -C "$src" -xf -
fi
# What debian/rules does with DEB_BUILD_OPTIONS and DEB_BUILD_PROFILES (make
# -n: the commands, not run): nocheck, as an option or a profile, builds no
# tests and runs none (and says so, rather than fall through to dh);
# parallel=N runs N tests at a time, the soaks and the browser test left out.
while IFS='|' read -r options profiles target want; do
  got=$(cd "$src" && DEB_BUILD_OPTIONS="$options" DEB_BUILD_PROFILES="$profiles" \
    make -s -n -f debian/rules "$target" 2>&1 | tr '\n' ' ')
  case "$got" in
    *"$want"*) ;;
    *) fail "debian/rules $target with '$options' '$profiles': no '$want' in: $got" ;;
  esac
  case "$got" in *"dh $target"* | *"dh_auto_test"*"nocheck"*) fail "debian/rules $target falls through to dh: $got" ;; esac
done <<'EOF2'
||override_dh_auto_configure|-DTAVELO_TESTS=ON -DTAVELO_INSTALL_TEST=OFF
nocheck||override_dh_auto_configure|-DTAVELO_TESTS=OFF
|nocheck|override_dh_auto_configure|-DTAVELO_TESTS=OFF
nocheck||override_dh_auto_test|echo "nocheck: no tests were built, none run"
|nocheck|override_dh_auto_test|echo "nocheck: no tests were built, none run"
parallel=3||override_dh_auto_test|ctest --output-on-failure --label-exclude 'soak|browser' --parallel 3
noopt||override_dh_auto_test|ctest --output-on-failure --label-exclude 'soak|browser' --parallel 1
EOF2

rc=0
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc >"$tmp/build.log" 2>&1) || rc=$?
if [ "$rc" -ne 0 ]; then
  fail "dpkg-buildpackage ended with status $rc: $(tail -n 30 "$tmp/build.log")"
  exit 1
fi
arch=$(dpkg --print-architecture)
pkg=$tmp/pkg
for f in "tavelo_$version.dsc" "tavelo_$version.tar.xz" "tavelo_${version}_$arch.changes" \
  "tavelo_${version}_$arch.deb" "tavelo-tools_${version}_$arch.deb" \
  "tavelo-dbgsym_${version}_$arch.deb" "tavelo-tools-dbgsym_${version}_$arch.deb"; do
  [ -f "$pkg/$f" ] || fail "dpkg-buildpackage made no $f (made: $(cd "$pkg" && ls -m -- *.* 2>/dev/null))"
done
[ "$failures" -eq 0 ] || exit 1
# The package build ran the tests, in parallel.
grep -q "tests passed, 0 tests failed" "$tmp/build.log" || fail "the package build ran no tests"
grep -q -- "--parallel $jobs" "$tmp/build.log" ||
  fail "the package build's tests did not run $jobs at a time"

# The source package is the tree: debian/ in it, no build directory.
tar -tf "$pkg/tavelo_$version.tar.xz" >"$tmp/source.list"
grep -qx "tavelo-$version/debian/rules" "$tmp/source.list" || fail "the source package has no debian/rules"
grep -qx "tavelo-$version/src/main.cpp" "$tmp/source.list" || fail "the source package has no src/main.cpp"
if grep -E "^tavelo-$version/(build|obj-)" "$tmp/source.list" | head -n 1 | grep -q .; then
  fail "the source package holds a build directory"
fi

# lintian at its most particular level on everything built: no error (E:)
# and no warning (W:); the informational (I:) and pedantic (P:) tags left
# are shown.
rc=0
lintian --pedantic --display-info --info --fail-on none "$pkg/tavelo_${version}_$arch.changes" \
  >"$tmp/lintian.out" 2>"$tmp/lintian.err" || rc=$?
[ "$rc" -eq 0 ] || fail "lintian ended with status $rc: $(tail -n 5 "$tmp/lintian.err")"
if grep -E '^[EW]: ' "$tmp/lintian.out" >"$tmp/lintian.bad"; then
  fail "lintian: $(cat "$tmp/lintian.bad")"
fi
grep -E '^[IP]: ' "$tmp/lintian.out" | sed 's/^/lintian (left as it is): /' || true

# The packages' fields and files.
for p in tavelo tavelo-tools; do
  deb=$pkg/${p}_${version}_$arch.deb
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$p: Version is $(dpkg-deb -f "$deb" Version)"
  case "$(dpkg-deb -f "$deb" Depends)" in *libc6*) ;; *) fail "$p: Depends is $(dpkg-deb -f "$deb" Depends)" ;; esac
  dpkg-deb -x "$deb" "$tmp/root-$p"
  check_file_list "$tmp/root-$p" /usr "$p" "$p.deb"
done
[ "$(dpkg-deb -f "$pkg/tavelo-tools_${version}_$arch.deb" Recommends)" = tavelo ] ||
  fail "tavelo-tools does not recommend tavelo"
# The packages hold what cmake --install lays out with the same prefix,
# byte for byte (the programs aside, which dh_strip strips its own way),
# and debhelper's own files for tavelo-tools.
(cd "$tmp/dest" && find . -type f ! -path "./usr/$bindir/*" | LC_ALL=C sort | xargs sha256sum) >"$tmp/same-install"
mkdir -p "$tmp/both"
cp -a "$tmp/root-tavelo/." "$tmp/root-tavelo-tools/." "$tmp/both/"
(cd "$tmp/both" && find . -type f ! -path "./usr/$bindir/*" ! -path ./usr/share/doc/tavelo-tools/\* \
  ! -path ./usr/share/lintian/\* | LC_ALL=C sort | xargs sha256sum) >"$tmp/same-package"
cmp -s "$tmp/same-install" "$tmp/same-package" ||
  fail "the packages' files differ from cmake --install's: $(diff "$tmp/same-install" "$tmp/same-package" || true)"
cmp -s "$tmp/root-tavelo-tools/usr/share/doc/tavelo-tools/copyright" "$source/debian/copyright" ||
  fail "tavelo-tools: its copyright is not debian/copyright"
check_manuals "$tmp/root-tavelo/usr/share/man" tavelo.deb tavelo
check_manuals "$tmp/root-tavelo-tools/usr/share/man" tavelo-tools.deb tavelo-make-board tavelo-bbs-sim
check_units "$tmp/root-tavelo/usr/$unitdir" /usr/bin tavelo.deb

# The full hardening of the programs, control-flow protection included.
for p in tavelo/usr/bin/tavelo tavelo-tools/usr/bin/tavelo-make-board tavelo-tools/usr/bin/tavelo-bbs-sim; do
  hardening-check "$tmp/root-$p" >"$tmp/hardening" 2>&1 || fail "hardening-check: $(cat "$tmp/hardening")"
done

# The dbgsym packages carry the debug information of exactly these programs.
for p in tavelo:tavelo tavelo-tools:tavelo-make-board tavelo-tools:tavelo-bbs-sim; do
  id=$(LC_ALL=C readelf -n "$tmp/root-${p%%:*}/usr/bin/${p#*:}" | sed -n 's/^ *Build ID: //p')
  dpkg-deb -c "$pkg/${p%%:*}-dbgsym_${version}_$arch.deb" >"$tmp/dbgsym.list"
  grep -q "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug\$" "$tmp/dbgsym.list" ||
    fail "${p%%:*}-dbgsym has no debug file for ${p#*:} (build id $id)"
done

# The units, as instances for the board directory /srv/bbs: every setting
# known, the program of ExecStart= there, the manual page of
# Documentation= found.
if command -v systemd-analyze >/dev/null && [ -d /usr/lib/systemd/system ]; then
  root=$tmp/sdroot
  mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd" "$root/srv/bbs"
  cp -a /usr/lib/systemd/system "$root/usr/lib/systemd/"
  cp -a "$tmp/root-tavelo/usr" "$root/"
  instances=()
  for u in "${units[@]}"; do instances+=("${u/@./@srv-bbs.}"); done
  MANPATH="$root/usr/share/man" SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --root="$root" \
    "${instances[@]}" >"$tmp/verify" 2>&1 || fail "systemd-analyze verify: $(cat "$tmp/verify")"
  [ ! -s "$tmp/verify" ] || fail "systemd-analyze verify warns: $(cat "$tmp/verify")"
  # Each drop-in of the examples on the unit its first line names, alone.
  for d in "${dropins[@]}"; do
    u=$(sed -n '1s/^# A drop-in for \(tavelo[^ :,]*\.service\).*/\1/p' "$tmp/root-tavelo/usr/share/doc/tavelo/examples/$d")
    [ -n "$u" ] || { fail "examples/$d does not say which unit it is a drop-in for"; continue; }
    mkdir -p "$root/etc/systemd/system/$u.d"
    cp "$tmp/root-tavelo/usr/share/doc/tavelo/examples/$d" "$root/etc/systemd/system/$u.d/"
    MANPATH="$root/usr/share/man" SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --root="$root" \
      "${u/@./@srv-bbs.}" >"$tmp/verify" 2>&1 || fail "systemd-analyze verify with $d: $(cat "$tmp/verify")"
    [ ! -s "$tmp/verify" ] || fail "systemd-analyze verify warns with $d: $(cat "$tmp/verify")"
    rm -r "$root/etc/systemd/system/$u.d"
  done
  # The services' exposure as systemd rates it (0 safe to 10 unsafe): each
  # is shown, and held to its ceiling.
  for u in "${units[@]}"; do
    case "$u" in
      tavelo@.service) most=2.5 ;;
      tavelo-oneshot@.service) most=2.0 ;;
      *.service) fail "$u has no ceiling of exposure in the install test"; continue ;;
      *) continue ;;
    esac
    rc=0
    systemd-analyze security --offline=true --root="$root" "${u/@./@srv-bbs.}" >"$tmp/security" 2>&1 || rc=$?
    figure=$(sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' "$tmp/security")
    if [ "$rc" -ne 0 ] || [ -z "$figure" ]; then
      fail "systemd-analyze security $u: $(tail -n 5 "$tmp/security")"
    elif awk -v f="$figure" -v m="$most" 'BEGIN { exit !(f > m) }'; then
      fail "exposure of $u is $figure, above $most: $(grep '✗' "$tmp/security" || true)"
    else
      echo "exposure of $u (systemd-analyze security --offline=true): $figure, at most $most"
    fi
  done
else
  echo "SKIP: systemd-analyze verify and security of the units (systemd is not installed here)"
fi
# The sysusers.d file makes the user the service runs as.
if command -v systemd-sysusers >/dev/null; then
  for u in "${sysusers[@]}"; do
    mkdir -p "$tmp/sysroot/etc"
    rc=0
    out=$(systemd-sysusers --root="$tmp/sysroot" --dry-run \
      "$tmp/root-tavelo/usr/$sysusersdir/$u" 2>&1) || rc=$?
    case "$rc $out" in
      "0 "*"Creating user 'tavelo' (TAVELO message monitor)"*) ;;
      *) fail "systemd-sysusers $u: $out" ;;
    esac
  done
else
  echo "SKIP: systemd-sysusers of $sysusersdir (systemd is not installed here)"
fi

# ---- 4. The packages installed ----
debs=("$pkg/tavelo_${version}_$arch.deb" "$pkg/tavelo-tools_${version}_$arch.deb")
# present PACKAGE...: whether one of them is on the system (not only known,
# or left with its configuration files).
present() {
  dpkg-query -W -f='${Status}\n' "$@" 2>/dev/null | grep -vqE '(not-installed|config-files)$'
}
if [ "$(id -u)" -eq 0 ] && ! present tavelo tavelo-tools; then
  installed_by_test=(tavelo tavelo-tools)
  getent passwd tavelo >/dev/null || user_by_test=yes
  rc=0
  dpkg -i "${debs[@]}" >"$tmp/dpkg.log" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "dpkg -i: $(cat "$tmp/dpkg.log")"
  for u in "${units[@]}"; do
    [ -f "/usr/lib/systemd/system/$u" ] || fail "dpkg: no /usr/lib/systemd/system/$u"
  done
  if find /etc/systemd/system -name 'tavelo*' 2>/dev/null | grep -q .; then
    fail "installing enabled a unit: $(find /etc/systemd/system -name 'tavelo*')"
  fi
  [ "$(command -v tavelo)" = /usr/bin/tavelo ] || fail "dpkg: tavelo is not /usr/bin/tavelo"
  # The package made its user: a system user, no login, in a group of its own.
  if command -v systemd-sysusers >/dev/null; then
    entry=$(getent passwd tavelo || true)
    case "$entry" in
      tavelo:*:*:*:"TAVELO message monitor":/:/usr/sbin/nologin) ;;
      *) fail "dpkg: the user tavelo is \"$entry\"" ;;
    esac
    [ "$(id -gn tavelo 2>/dev/null)" = tavelo ] || fail "dpkg: the user tavelo has no group tavelo"
    uid=$(id -u tavelo 2>/dev/null || echo 0)
    [ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || fail "dpkg: tavelo is no system user (uid $uid)"
  fi
  installed_board /usr/bin /usr/share/tavelo-tools dpkg
  man -w tavelo-make-board >/dev/null 2>&1 || fail "dpkg: man does not find tavelo-make-board"
  rc=0
  dpkg --purge tavelo tavelo-tools >"$tmp/dpkg.log" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "dpkg --purge: $(cat "$tmp/dpkg.log")"
  installed_by_test=()
  for f in $(expected_files /usr tavelo) $(expected_files /usr tavelo-tools); do
    [ ! -e "$f" ] || fail "purge left $f"
  done
  for d in /usr/share/doc/tavelo /usr/share/doc/tavelo-tools /usr/share/tavelo-tools; do
    [ ! -e "$d" ] || fail "purge left $d"
  done
else
  echo "SKIP: dpkg -i (not root, or tavelo is installed already): the check runs on the unpacked packages"
  installed_board "$tmp/both/usr/bin" "$tmp/both/usr/share/tavelo-tools" unpacked
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "install test passed"
