#include "web/http.h"

namespace tavelo::web {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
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
