// The usage text: "/?" anywhere on the command line before "/O:" (whose
// value it would be part of), or "--help", "-h",
// "--version" or "-V" as the whole command line, print it and end with
// status 0.
#pragma once

#include <optional>
#include <string>

namespace tavelo::core {

// The text to print instead of running, or nothing when the command line
// asks for the monitor itself. `commandTail` is the command line as typed.
std::optional<std::string> UsageRequest(const std::string& commandTail);

}  // namespace tavelo::core
