#include "core/command_line_warnings.h"

#include <array>
#include <string_view>

namespace tavelo::core {
namespace {

using textio::Text;

// `effect` is worded to follow "which" or "which also" in a warning, so a new row needs a verb
// phrase in that form.
struct Marker {
  std::string_view text;
  std::string_view effect;
};

// Longest first, so that "/H2" is taken before "/H".
constexpr std::array<Marker, 6> kMarkers = {{
    {"/H2", "prints the first and last routing line (/H2)"},
    {"/PH", "reports held messages only (/PH)"},
    {"/M:", "sets the cycle minute (/M:)"},
    {"/F", "ends each report with a form feed (/F)"},
    {"/H", "prints every routing line (/H)"},
    {"/S", "sets one-shot mode"},
}};

// Changes ASCII letters only and keeps the length, so a position found in the result is also valid
// in the text given.
Text Upper(const Text& t) {
  Text u = t;
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// A word as it may be shown on a terminal: control bytes as dots.
Text Shown(const Text& t) {
  Text s = t;
  for (char& c : s) {
    // As a signed char, a byte of 0x80 or above would be negative and pass the "< 0x20" test;
    // unsigned, such bytes stay as they are.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '.';
  }
  return s;
}

// The markers found in `upper`, each once, "/H" left out where "/H2" is.
std::vector<const Marker*> MarkersIn(const Text& upper) {
  // The pointers lead into the static table and come in table order, not in the order of the word.
  std::vector<const Marker*> found;
  for (const Marker& k : kMarkers) {
    if (upper.find(k.text) == Text::npos) continue;
    if (k.text == "/H" && upper.find("/H2") != Text::npos) {
      // "/H" only where it stands without its "2" too.
      bool alone = false;
      for (std::size_t at = upper.find("/H"); at != Text::npos; at = upper.find("/H", at + 1)) {
        // In "/H2/H" the "/H" at 0 is followed by "2", but the one at 3 ends the word, so both
        // markers are reported.
        if (at + 2 >= upper.size() || upper[at + 2] != '2') alone = true;
      }
      if (!alone) continue;
    }
    found.push_back(&k);
  }
  return found;
}

// A word made of options only, written one after the other ("/F/H2").
bool AllOptions(const Text& upper) {
  std::size_t at = 0;
  while (at < upper.size()) {
    bool matched = false;
    for (const Marker& k : kMarkers) {
      // "/F/H2" matches "/F" at 0 and "/H2" at 2, which reaches the end at 5. Were "/H" tried
      // first, the "2" would be left over and the word refused.
      if (upper.compare(at, k.text.size(), k.text) != 0) continue;
      at += k.text.size();
      if (k.text == "/M:") at += 2;  // its two characters of minute
      matched = true;
      break;
    }
    if (!matched) return false;
  }
  return true;
}

// Gives an empty text for no markers, so callers can append it without a test.
Text Contains(const std::vector<const Marker*>& markers) {
  Text t;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    t += i == 0 ? " (it contains \"" : "; it contains \"";
    t += Text(markers[i]->text) + "\", which " + Text(markers[i]->effect);
  }
  return markers.empty() ? t : t + ")";
}

}  // namespace

std::vector<Text> CommandLineWarnings(const Text& commandTail) {
  std::vector<Text> warnings;
  std::size_t first = 0;
  while (first < commandTail.size() && commandTail[first] == ' ') ++first;
  const Text typed = commandTail.substr(first);
  const Text upper = Upper(typed);
  const std::size_t value = upper.find("/O:");
  const Text options = value == Text::npos ? typed : typed.substr(0, value);

  // The words before "/O:", which takes the rest of the line.
  std::size_t at = 0;
  while (at < options.size()) {
    while (at < options.size() && options[at] == ' ') ++at;
    std::size_t end = at;
    while (end < options.size() && options[end] != ' ') ++end;
    const Text word = options.substr(at, end - at);
    at = end;
    if (word.empty()) continue;
    const Text up = Upper(word);
    if (word[0] == '-') {
      if (word == "--help" || word == "--version" || word == "-h" || word == "-V") {
        warnings.push_back("tavelo: warning: \"" + word +
                           "\" is taken only as the whole command line; here it is no option");
      } else {
        warnings.push_back("tavelo: warning: \"" + Shown(word) +
                           "\" is not an option of tavelo (its options begin with \"/\": see "
                           "tavelo --help)" +
                           Contains(MarkersIn(up)));
      }
    } else if (word[0] == '/') {
      if (up.compare(0, 3, "/M:") == 0 && up.size() < 5) {
        warnings.push_back("tavelo: warning: \"" + Shown(word) +
                           "\": the minute of /M: is two digits; no hourly cycle runs at \"" +
                           Shown(word.substr(3)) + "\"");
      } else if (!AllOptions(up)) {
        warnings.push_back("tavelo: warning: \"" + Shown(word) + "\" is not an option of tavelo" +
                           Contains(MarkersIn(up)));
      }
    } else if (const auto markers = MarkersIn(up); !markers.empty()) {
      warnings.push_back("tavelo: warning: \"" + Shown(word) + "\" is not an option of tavelo" +
                         Contains(markers));
    } else {
      // A bare word changes nothing; without "/O:" it was most likely meant
      // as the log file, and the reports go to the printer instead.
      warnings.push_back(
          "tavelo: warning: \"" + Shown(word) +
          "\" is not an option of tavelo and changes nothing" +
          (value == Text::npos ? " (did you mean /O:" + Shown(word) + "?)" : Text()));
    }
  }

  if (value != Text::npos) {
    const Text name = upper.substr(value + 3);
    for (const Marker* k : MarkersIn(name)) {
      warnings.push_back("tavelo: warning: the /O: value \"" + Shown(name) + "\" contains \"" +
                         Text(k->text) + "\", which also " + Text(k->effect));
    }
  }
  return warnings;
}

}  // namespace tavelo::core
