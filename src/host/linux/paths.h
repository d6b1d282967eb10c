// File names on Linux: the program's names ("\" and "/" both separate) are
// looked up component by component against the directory entries without
// regard to case, so that files written under DOS are found (by
// the rules of name_rules.h); and the system's error codes as host faults.
#pragma once

#include <string>
#include <string_view>

#include "host/name_rules.h"
#include "host/types.h"

namespace tavelo::host {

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

// The absolute path of the file a name reaches, links and "." and ".."
// resolved (of its directory, and the last name as looked up, when the file
// does not exist); the looked-up path from the working directory when even
// the directory cannot be resolved.
std::string AbsolutePathOf(std::string_view name);

// The fault that a system error code stands for in a file service. The code
// is recorded as the system's reason for it (RecordedSystemError).
Fault FaultOfErrno(int error);

// Records `error` as the system's reason for `fault`, and returns `fault`.
// EMFILE and ENFILE are recorded with the limit they stand for.
Fault FaultWithErrno(Fault fault, int error);

// Records what the host found behind `fault` (a foreign link, a FIFO where
// a regular file must be), without a system code, and returns `fault`.
Fault FaultWithFinding(Fault fault, Finding finding);

// Records the words that came with `fault` (a print server's answer),
// without a system code, and returns `fault`.
Fault FaultWithMessage(Fault fault, std::string message);

// The last record made by FaultOfErrno, FaultWithErrno, FaultWithFinding
// or FaultWithMessage, with the count of records made so far in this
// process.
SystemError RecordedSystemError();

}  // namespace tavelo::host
