/*
 * Finds and counts headers by walking the list in order, with one shared comparison that ignores
 * case.
 */
#include "web/http.h"

#include "host/name_rules.h"

namespace tavelo::web {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return host::SameIgnoringCase(a, b);
}

const std::string* FindHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (EqualsIgnoringCase(h.first, name)) return &h.second;
  }
  return nullptr;
}

int CountHeaders(const std::vector<Header>& headers, std::string_view name) {
  int n = 0;
  for (const Header& h : headers) {
    if (EqualsIgnoringCase(h.first, name)) ++n;
  }
  return n;
}

}  // namespace tavelo::web
