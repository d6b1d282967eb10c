#!/usr/bin/env python3
"""The layering of the program, checked on its sources.

The monitor's rules (src/core, src/textio, src/bbsfiles), the web console's
(src/web) and the host layer's seams (src/host, without its linux/ and fake/ folders) reach the system only
through the seams: they include no header but the C++ standard library's and
the project's own, and nothing of the Linux host or of the test double. Test
sources (*_test.cpp) are exempt: they build the hosts they test on.

Usage: check_includes.py SOURCE_DIR. Prints each breach as FILE:LINE: WHY and
exits 1 when there is one.
"""
import pathlib
import re
import sys

# The headers of the C++20 standard library, the C library's among them in
# their <cxxx> form.
STANDARD = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
concepts condition_variable coroutine deque exception execution expected filesystem format
forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
iterator latch limits list locale map memory memory_resource mutex new numbers numeric
optional ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
source_location span sstream stack stdexcept stop_token streambuf string string_view
syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
unordered_set utility valarray variant vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
""".split())

RULED = ["src/core", "src/textio", "src/bbsfiles", "src/host", "src/web"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def ruled_files(root):
    for folder in RULED:
        base = root / folder
        # src/host itself only: its linux/ and fake/ folders are the hosts.
        files = base.glob("*") if folder == "src/host" else base.rglob("*")
        for path in sorted(files):
            if path.suffix in (".h", ".cpp") and not path.name.endswith("_test.cpp"):
                yield path


def breaches(root):
    for path in ruled_files(root):
        rel = path.relative_to(root)
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if kind == "<" and name not in STANDARD:
                yield f"{rel}:{number}: includes the system header <{name}>"
            elif kind == '"' and (name.startswith("host/linux/") or name.startswith("host/fake/")):
                yield f"{rel}:{number}: includes {name}, which belongs to one host only"
            elif kind == '"' and name.startswith("support/"):
                yield f"{rel}:{number}: includes the test support {name}"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    # A folder moved or renamed would leave the rule checking nothing.
    missing = [f for f in RULED if not any((root / f).glob("*.h"))]
    if missing:
        print("no headers in " + ", ".join(missing) + ": the rule would check nothing")
        return 1
    found = list(breaches(root))
    for line in found:
        print(line)
    if not found:
        print("the layering holds")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
