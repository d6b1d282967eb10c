// File names on Linux: the program's names ("\" and "/" both separate) are
// looked up component by component against the directory entries without
// regard to case, so that files written on the old platform are found;
// wildcard patterns; and the system's error codes as host faults.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace tavelo::platform {

// Letters A-Z and a-z compared alike; every other byte as it is.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// "*" any run of bytes, "?" one byte, other bytes without regard to case.
// A pattern ending in ".*" also matches a name without an extension, as
// "*.*" and "NAME.*" did on the old platform.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// A name looked up on the disk.
struct ResolvedName {
  // kPathNotFound: a directory on the way is missing, ambiguous or not a
  // directory; kNameTooLong: a component or the path is too long.
  Fault fault = Fault::kNone;
  // The path to hand to the system: each component as it is spelt on the
  // disk where one was found, as given where none was.
  std::string path;
  // The last component names an existing entry (exactly, or as the single
  // entry that differs only in case).
  bool found = false;
};

// Each component matches an entry of exactly its spelling, else the one
// entry that differs from it only in case; with two or more such entries
// and no exact one it counts as missing. A leading separator starts at the
// root, anything else in the working directory.
ResolvedName ResolveName(std::string_view name);

// A pattern split at its last separator: the directory part as written
// (with its separator, "" for the working directory) and the last component.
void SplitPattern(std::string_view pattern, std::string* directory, std::string* last);

// The fault that a system error code stands for in a file service. The code
// is recorded as the system's reason for it (RecordedSystemError).
Fault FaultOfErrno(int error);

// Records `error` as the system's reason for `fault`, and returns `fault`.
Fault FaultWithErrno(Fault fault, int error);

// The last code recorded by FaultOfErrno or FaultWithErrno, with the count
// of codes recorded so far in this process.
SystemError RecordedSystemError();

}  // namespace tavelo::platform
