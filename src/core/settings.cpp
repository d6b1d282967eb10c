#include "core/settings.h"

namespace tavelo::core {
namespace {

// The value as it may be shown on a terminal: its controls as dots.
std::string Shown(const char* value) {
  std::string shown = value;
  for (char& c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '.';
  }
  return shown;
}

// Whole seconds, digits only: no sign, no blank, no fraction, no unit.
std::optional<int> Seconds(const std::string& value) {
  if (value.empty() || value.size() > 3) return std::nullopt;
  int seconds = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds > kLongestSettle) return std::nullopt;
  return seconds;
}

}  // namespace

std::optional<Settings> ReadSettings(const char* realtime, const char* keys, std::string* problem) {
  Settings settings;
  if (realtime != nullptr && *realtime != '\0') {
    const std::optional<int> seconds = Seconds(realtime);
    if (!seconds) {
      *problem = "TAVELO_REALTIME=\"" + Shown(realtime) +
                 "\" is not a number of seconds from 1 to 60 (0 or empty: real-time reporting off)";
      return std::nullopt;
    }
    settings.realtimeSeconds = *seconds;
  }
  if (keys != nullptr && *keys != '\0') {
    if (std::string(keys) != "none") {
      *problem = "TAVELO_KEYS=\"" + Shown(keys) +
                 "\" is not understood (none: no keyboard; unset: the keyboard on standard input)";
      return std::nullopt;
    }
    settings.keyboard = false;
  }
  return settings;
}

}  // namespace tavelo::core
