// The settings the monitor takes from its environment beside the command
// line: real-time reporting (TAVELO_REALTIME), the keyboard (TAVELO_KEYS)
// and the web console (TAVELO_WEB ...). A setting that is not understood ends the start, with a
// line that says why: a monitor run as a service must not quietly fall back
// to hourly cycles or end at the first read of an input it does not have.
#pragma once

#include <optional>
#include <string>

#include "web/listen_address.h"

namespace tavelo::core {

struct Settings {
  // S seconds (1 to 60): a change cycle S seconds after the board changes;
  // 0: hourly cycles and Ctrl-F only.
  int realtimeSeconds = 0;
  // Off: no key is ever read, the end of standard input ends nothing, and
  // only a stop signal ends the program.
  bool keyboard = true;
  // The web console (TAVELO_WEB and the variables beside it), read by
  // web::ReadWebSettings; off unless asked for.
  web::WebSettings web{};
};

constexpr int kLongestSettle = 60;

// The settings from the values of TAVELO_REALTIME and TAVELO_KEYS (nullptr:
// unset). Unset or empty is the default. nullopt with *problem set (the
// line to show, without "tavelo: ") when a value is not understood.
std::optional<Settings> ReadSettings(const char* realtime, const char* keys, std::string* problem);

}  // namespace tavelo::core
