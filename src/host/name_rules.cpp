/*
 * Splits, compares and matches names purely as bytes, without looking at a disk. Case folding sits
 * in one helper that both the whole-name comparison and the wildcard matcher go through, so the
 * two agree on which letters are alike. The check of a directory entry settles the dot names first
 * and leaves the rest to the matcher. No state is kept between calls.
 */
#include "host/name_rules.h"

#include <algorithm>

namespace tavelo::host {

namespace {

// Unlike tolower this does not depend on the locale and takes a negative char, so bytes above 7Fh
// come back unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsNameSeparator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string> SplitName(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    // The end of the name closes the last component as a separator would; testing it first keeps
    // name[i] inside the view.
    if (i == name.size() || IsNameSeparator(name[i])) {
      if (i > start) parts.emplace_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      // Only the latest star is retried, with one byte more. "*b.*" on "abb": the star takes "a",
      // "b" matches, "." fails on the second "b", so the star takes "ab" and the name ends at
      // ".*".
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Past this line p is inside the pattern, so substr cannot throw.
  if (p == pattern.size()) return true;
  // The name is used up: ".*" (and stars) may still match "no extension".
  if (pattern.substr(p, 2) != ".*") return false;
  for (p += 2; p < pattern.size(); ++p) {
    if (pattern[p] != '*') return false;
  }
  return true;
}

bool PatternTakesEntry(std::string_view pattern, std::string_view entry) {
  if (entry.empty() || entry == "." || entry == "..") return false;
  if (entry[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
  return WildcardMatch(pattern, entry);
}

void SplitPattern(std::string_view pattern, std::string* directory, std::string* last) {
  std::size_t cut = pattern.find_last_of("/\\");
  if (cut == std::string_view::npos) {
    directory->clear();
    *last = std::string(pattern);
  } else {
    *directory = std::string(pattern.substr(0, cut + 1));
    *last = std::string(pattern.substr(cut + 1));
  }
}

bool IsReplaceTemporary(std::string_view name) {
  constexpr std::string_view kPrefix = ".tavelo-";
  constexpr std::size_t kLetters = 6;
  if (name.size() != kPrefix.size() + kLetters || name.substr(0, kPrefix.size()) != kPrefix) {
    return false;
  }
  for (char c : name.substr(kPrefix.size())) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter) return false;
  }
  return true;
}

bool IsBoardFileName(std::string_view name) {
  // all_of is true for an empty range, so "" would otherwise pass as digits.
  if (name.empty()) return false;
  if (SameIgnoringCase(name, "mail.mb")) return true;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace tavelo::host
