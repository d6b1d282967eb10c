#!/usr/bin/env bash
# debian_docs_test.sh DEBIAN_DOCS_CMAKE
#
# The package's documents made from CHANGELOG.md and LICENSE (cmake/
# DebianDocs.cmake run as a script): a changelog in Debian's format, byte for
# byte, with the weekdays of its dates; every malformed CHANGELOG.md, and one
# whose newest release is not the project's version, refused with the reason;
# a machine-readable copyright file, byte for byte; the manual pages' title
# line; the check that a tree's debian/changelog and debian/copyright are in
# step with its CHANGELOG.md and LICENSE, and the update that writes
# debian/changelog. Ends with status 1 on any fault.
set -euo pipefail
script=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# changelog IN VERSION OUT: runs the conversion, its messages in $tmp/msg.
changelog() {
  cmake -DTAVELO_DOC=changelog -DIN="$1" -DVERSION="$2" \
    -DMAINTAINER="A. Sysop <sysop@bbs.example>" -DOUT="$3" -P "$script" >"$tmp/msg" 2>&1
}

# A release history with ";", brackets, code spans and a leap day; the first
# of March 2100 follows a century year that has no leap day.
cat >"$tmp/good.md" <<'EOF'
# Changelog

Introduction text, not part of any release.

## 2.0.0 - 2100-03-01

- Options [/F; /H] kept; `cmake --install` strips
  the program.
- Second change.

## 1.0.1 - 2024-02-29

- Leap day.

## 1.0.0 - 2026-12-24

- First.
EOF
cat >"$tmp/good.want" <<'EOF'
tavelo (2.0.0) unstable; urgency=medium

  * Options [/F; /H] kept; cmake --install strips
    the program.
  * Second change.

 -- A. Sysop <sysop@bbs.example>  Mon, 01 Mar 2100 00:00:00 +0000

tavelo (1.0.1) unstable; urgency=medium

  * Leap day.

 -- A. Sysop <sysop@bbs.example>  Thu, 29 Feb 2024 00:00:00 +0000

tavelo (1.0.0) unstable; urgency=medium

  * First.

 -- A. Sysop <sysop@bbs.example>  Thu, 24 Dec 2026 00:00:00 +0000
EOF
if changelog "$tmp/good.md" 2.0.0 "$tmp/good.out"; then
  cmp -s "$tmp/good.out" "$tmp/good.want" ||
    fail "changelog differs: $(diff "$tmp/good.want" "$tmp/good.out" || true)"
else
  fail "a good CHANGELOG.md was refused: $(cat "$tmp/msg")"
fi

# The refusals: the text after the first "|" becomes CHANGELOG.md (\n for a
# new line), the version asked for is the good one, the message must hold
# the last field.
long=$(printf '%079d' 0)
while IFS='|' read -r version body want; do
  printf "$body" >"$tmp/bad.md"
  rm -f "$tmp/bad.out"
  if changelog "$tmp/bad.md" "$version" "$tmp/bad.out"; then
    fail "accepted: $body"
  elif ! tr -s ' \n' '  ' <"$tmp/msg" | grep -qF "$want"; then
    fail "refused without '$want': $body: $(cat "$tmp/msg")"
  fi
  [ ! -e "$tmp/bad.out" ] || fail "a refused CHANGELOG.md still wrote a changelog: $body"
done <<EOF
1.0.1|## 1.0.0 - 2026-12-24\n\n- First.\n|the newest release is 1.0.0, the project's version is 1.0.1
1.0.0|## 1.0.1 - 2026-12-24\n\n- New.\n\n## 1.0.0 - 2026-12-23\n\n- Old.\n|the newest release is 1.0.1
1.0.0|# Changelog\n\nNo release yet.\n|no release heading
1.0.0|## 1.0.0\n\n- First.\n|a release heading is
1.0.0|## 1.0.0 (2026-12-24)\n\n- First.\n|a release heading is
1.0.0|## 1.0.0 - 2026-13-01\n\n- First.\n|has no month 13
1.0.0|## 1.0.0 - 2026-02-29\n\n- First.\n|has no day 29
1.0.0|## 1.0.0 - 2026-04-31\n\n- First.\n|has no day 31
1.0.0|## 1.0.0 - 2100-02-29\n\n- First.\n|has no day 29
1.0.0|## 1.0.0 - 2026-12-24\n\n|release 1.0.0 lists no change
1.0.0|## 1.0.1 - 2026-12-24\n\n## 1.0.0 - 2026-12-23\n\n- Old.\n|release 1.0.1 lists no change
1.0.0|## 1.0.0 - 2026-12-24\n\nA paragraph.\n|a change is a line
1.0.0|## 1.0.0 - 2026-12-24\n\n  continued before any change\n|a change is a line
1.0.0|## 1.0.0 - 2026-12-24\n\n* Star item.\n|a change is a line
1.0.0|## 1.0.0 - 2026-12-24\n\n- $long\n|longer than 78 columns
EOF

# The copyright file from a LICENSE of the usual MIT shape.
cat >"$tmp/LICENSE" <<'EOF'
MIT License

Copyright (c) 2026 The TAVELO developers

Permission is granted; to all [people].

THE SOFTWARE IS PROVIDED "AS IS".
EOF
cat >"$tmp/copyright.want" <<'EOF'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tavelo

Files: *
Copyright: 2026 The TAVELO developers
License: Expat
 Permission is granted; to all [people].
 .
 THE SOFTWARE IS PROVIDED "AS IS".
EOF
if cmake -DTAVELO_DOC=copyright -DIN="$tmp/LICENSE" -DOUT="$tmp/copyright" -P "$script" >"$tmp/msg" 2>&1; then
  cmp -s "$tmp/copyright" "$tmp/copyright.want" ||
    fail "copyright differs: $(diff "$tmp/copyright.want" "$tmp/copyright" || true)"
else
  fail "copyright refused: $(cat "$tmp/msg")"
fi
printf 'MIT License\n\nNo notice here.\n' >"$tmp/LICENSE"
if cmake -DTAVELO_DOC=copyright -DIN="$tmp/LICENSE" -DOUT="$tmp/copyright2" -P "$script" >"$tmp/msg" 2>&1; then
  fail "a LICENSE without a copyright line was accepted"
fi

# The manual page: the title line gets the version and the release's month;
# nothing else changes; a page without the version's place is refused.
printf '.\\" a comment\n.TH T 1 "@TAVELO_DATE@" "tavelo @TAVELO_VERSION@" "User Commands"\n.SH NAME\nt \\- @TAVELO_X@\n' >"$tmp/page.1"
printf '.\\" a comment\n.TH T 1 "February 2024" "tavelo 1.0.1" "User Commands"\n.SH NAME\nt \\- @TAVELO_X@\n' >"$tmp/page.want"
if cmake -DTAVELO_DOC=manpage -DIN="$tmp/page.1" -DVERSION=1.0.1 -DDATE=2024-02-29 \
    -DOUT="$tmp/page.out" -P "$script" >"$tmp/msg" 2>&1; then
  cmp -s "$tmp/page.out" "$tmp/page.want" ||
    fail "manual page differs: $(diff "$tmp/page.want" "$tmp/page.out" || true)"
else
  fail "manual page refused: $(cat "$tmp/msg")"
fi
printf '.TH T 1 "March 2024" "tavelo 1.0.0" "User Commands"\n' >"$tmp/page2.1"
if cmake -DTAVELO_DOC=manpage -DIN="$tmp/page2.1" -DVERSION=1.0.1 -DDATE=2024-03-01 \
    -DOUT="$tmp/page2.out" -P "$script" >"$tmp/msg" 2>&1; then
  fail "a page whose title line names a fixed version was accepted"
elif ! grep -q "has no @TAVELO_VERSION@" "$tmp/msg"; then
  fail "a fixed title line refused without the reason: $(cat "$tmp/msg")"
fi

# A source tree in step: CHANGELOG.md and LICENSE as above, debian/control's
# Maintainer signs the entries.
tree=$tmp/tree
mkdir -p "$tree/debian"
cp "$tmp/good.md" "$tree/CHANGELOG.md"
cat >"$tree/LICENSE" <<'LICENSE'
MIT License

Copyright (c) 2026 The TAVELO developers

Permission is granted; to all [people].
LICENSE
printf 'Source: tavelo\nMaintainer: A. Sysop <sysop@bbs.example>\n' >"$tree/debian/control"

# check: runs the check on the tree, its messages in $tmp/msg.
check() { (cd "$tmp" && cmake -DTAVELO_DOC=check -DSOURCE="$tree" -P "$script") >"$tmp/msg" 2>&1; }

# The update writes debian/changelog; the tree is then in step.
if (cd "$tmp" && cmake -DTAVELO_DOC=update -DSOURCE="$tree" -P "$script") >"$tmp/msg" 2>&1; then
  cmp -s "$tree/debian/changelog" "$tmp/good.want" ||
    fail "update wrote another changelog: $(diff "$tmp/good.want" "$tree/debian/changelog" || true)"
else
  fail "update refused: $(cat "$tmp/msg")"
fi
printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: tavelo\n\nFiles: *\nCopyright: 2026 The TAVELO developers\nLicense: Expat\n Permission is granted; to all [people].\n' >"$tree/debian/copyright"
check || fail "a tree in step failed the check: $(cat "$tmp/msg")"
[ -z "$(find "$tmp" -maxdepth 1 -name '.tavelo-check-*')" ] || fail "the check left its scratch files"

# Each way out of step is refused, naming the file and the line that differs:
# a changed debian/changelog (the text of a change, a date, the signature, a
# missing entry), a CHANGELOG.md with a new release but not debian/changelog,
# and a debian/copyright that is not LICENSE.
cp "$tree/debian/changelog" "$tmp/changelog.good"
cp "$tree/CHANGELOG.md" "$tmp/CHANGELOG.good"
cp "$tree/debian/copyright" "$tmp/copyright.good"
while IFS='|' read -r file sed want; do
  sed -i "$sed" "$tree/$file"
  if check; then
    fail "out of step but passed: $file after $sed"
  elif ! tr -s ' \n' '  ' <"$tmp/msg" | grep -qF "$want"; then
    fail "out of step without '$want': $file after $sed: $(cat "$tmp/msg")"
  fi
  cp "$tmp/changelog.good" "$tree/debian/changelog"
  cp "$tmp/CHANGELOG.good" "$tree/CHANGELOG.md"
  cp "$tmp/copyright.good" "$tree/debian/copyright"
done <<'EOF2'
debian/changelog|s/Second change/Second Change/|debian/changelog is not in step with CHANGELOG.md: line 5 is * Second Change. but should be * Second change.
debian/changelog|s/Mon, 01 Mar 2100/Mon, 02 Mar 2100/|line 7 is -- A. Sysop <sysop@bbs.example> Mon, 02 Mar 2100
debian/changelog|0,/A. Sysop/s/A. Sysop/B. Sysop/|line 7 is -- B. Sysop
debian/changelog|/^tavelo (1.0.0)/,$d|line 15 is (end of file) but should be tavelo (1.0.0) unstable; urgency=medium
CHANGELOG.md|s/^## 2.0.0 - 2100-03-01/## 2.0.1 - 2100-03-02\n\n- Newer.\n\n&/|line 1 is tavelo (2.0.0) unstable; urgency=medium but should be tavelo (2.0.1) unstable; urgency=medium
debian/copyright|s/to all/to some/|debian/copyright is not in step with LICENSE: line 7 is
EOF2
check || fail "the tree was not put back: $(cat "$tmp/msg")"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "debian docs test passed"
