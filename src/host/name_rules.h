// The pure rules of the program's file names, shared by both hosts (the
// Linux host and the test double), so that the double finds, matches and
// hides exactly the names the real host does: separators, case, wildcards
// and hidden files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavelo::host {

// "\" and "/" both separate the components of a name.
bool IsNameSeparator(char c);

// The components of a name, without empty ones ("a\\\\b/" is "a", "b").
std::vector<std::string> SplitName(std::string_view name);

// Letters A-Z and a-z compared alike; every other byte as it is.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// True for the names whose changes the board watch tells of: the message
// base "mail.mb" in any case, and a name of digits only (a message text).
bool IsBoardFileName(std::string_view name);

// "*" any run of bytes, "?" one byte, other bytes without regard to case.
// A pattern ending in ".*" (or ".**" ...) also matches a name without an
// extension, as "*.*" and "NAME.*" do under DOS.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Whether the last component of a pattern takes a directory entry: "." and
// ".." never; names beginning with "." are hidden files, taken only by a
// pattern that begins with "." itself; else as WildcardMatch.
bool PatternTakesEntry(std::string_view pattern, std::string_view entry);

// A pattern split at its last separator: the directory part as written
// (with its separator, "" for the working directory) and the last component.
void SplitPattern(std::string_view pattern, std::string* directory, std::string* last);

// A temporary file the state rewrite makes beside the state file, as
// mkstemp names one: ".tavelo-" and six letters or digits.
bool IsReplaceTemporary(std::string_view name);

}  // namespace tavelo::host
