// Sorting the names given to an open: the channel layer's own devices
// ("CONS:", "LPT1:" ...), the reserved device names of DOS
// ("NUL", "CON", "PRN" ...), names that cannot be files, and file names.
#include "textio/names.h"

#include <cstddef>
#include <string_view>

namespace tavelo::textio {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// "KYBD:" and its kin: five characters or more, the fifth one ":".
bool DeviceName(const Text& name, ClassifiedName* out) {
  if (name.size() < 5 || name[4] != ':') return false;
  const std::string_view head(name.data(), 4);
  static constexpr struct {
    const char* name;
    NameKind kind;
    int port;
  } kDevices[] = {
      {"KYBD", NameKind::kOtherDevice, 0},   {"SCRN", NameKind::kOtherDevice, 0},
      {"CONS", NameKind::kConsoleDevice, 0}, {"COM1", NameKind::kOtherDevice, 0},
      {"COM2", NameKind::kOtherDevice, 0},   {"LPT1", NameKind::kPrinterDevice, 1},
      {"LPT2", NameKind::kPrinterDevice, 2}, {"LPT3", NameKind::kPrinterDevice, 3},
      {"PIPE", NameKind::kPipeDevice, 0},
  };
  for (const auto& d : kDevices) {
    if (SameNoCase(head, d.name)) {
      *out = {d.kind, d.port};
      return true;
    }
  }
  return false;
}

// A name without the blanks and dots at its end, which DOS ignores, so that
// a board's names mean what they meant there: "NUL ", "LPT1 ." and
// "nul.txt ." name the devices.
std::string_view WithoutTrailingBlanksAndDots(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
  return name;
}

// A reserved device name as a path component: the part before the first
// "." (so "NUL.TXT" is the null device too), with an optional trailing ":",
// blanks and dots at the end of the component and blanks at the end of
// that part ignored (DOS pads a name with blanks: "NUL .TXT").
bool ReservedName(std::string_view component, ClassifiedName* out) {
  const std::string_view kept = WithoutTrailingBlanksAndDots(component);
  std::string_view base = kept.substr(0, kept.find('.'));
  if (!base.empty() && base.back() == ':') base.remove_suffix(1);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr struct {
    const char* name;
    NameKind kind;
    int port;
  } kReserved[] = {
      {"NUL", NameKind::kNullFile, 0},     {"CON", NameKind::kConsoleFile, 0},
      {"PRN", NameKind::kPrinterFile, 1},  {"LPT1", NameKind::kPrinterFile, 1},
      {"LPT2", NameKind::kPrinterFile, 2}, {"LPT3", NameKind::kPrinterFile, 3},
      {"AUX", NameKind::kUnavailable, 0},  {"COM1", NameKind::kUnavailable, 0},
      {"COM2", NameKind::kUnavailable, 0}, {"COM3", NameKind::kUnavailable, 0},
      {"COM4", NameKind::kUnavailable, 0},
  };
  for (const auto& r : kReserved) {
    if (SameNoCase(base, r.name)) {
      *out = {r.kind, r.port};
      return true;
    }
  }
  return false;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool HasWildcards(const Text& name) { return name.find_first_of("*?") != Text::npos; }

ClassifiedName ClassifyName(const Text& name) {
  ClassifiedName result;
  if (DeviceName(name, &result)) return result;
  if (HasWildcards(name)) return {NameKind::kMalformed, 0};

  // Components: a leading separator makes the path absolute; any other
  // empty component (a doubled or trailing separator) is malformed.
  std::size_t start = (!name.empty() && IsSeparator(name[0])) ? 1 : 0;
  std::string_view last;
  for (std::size_t i = start;; ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      if (i == start) return {NameKind::kMalformed, 0};
      last = std::string_view(name).substr(start, i - start);
      if (i == name.size()) break;
      start = i + 1;
    }
  }
  // A colon belongs to a drive prefix ("C:") or a device; neither is a file
  // here. A reserved name may carry one at its end ("PRN:", "PRN: ").
  if (ReservedName(last, &result)) {
    const std::string_view kept = WithoutTrailingBlanksAndDots(name);
    const std::size_t colon = kept.find(':');
    if (colon == std::string_view::npos || colon == kept.size() - 1) return result;
    return {NameKind::kMalformed, 0};
  }
  if (name.find(':') != Text::npos) return {NameKind::kMalformed, 0};
  return result;
}

}  // namespace tavelo::textio
