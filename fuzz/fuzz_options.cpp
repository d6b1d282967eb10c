// Fuzz target: the options read from an arbitrary command tail, checked
// against the plain reading of the rules (leading blanks removed, letters
// upper-cased, each marker found anywhere).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/monitor.h"
#include "fuzz_support.h"
#include "textio/text.h"

namespace {

using tavelo::fuzz::Check;

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool Has(const std::string& s, const char* marker) { return s.find(marker) != std::string::npos; }

// The value after the first occurrence of a marker, at most `n` bytes.
std::string After(const std::string& s, const char* marker, std::size_t n) {
  const std::size_t at = s.find(marker);
  return at == std::string::npos ? std::string() : s.substr(at + 3, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string tail(reinterpret_cast<const char*>(data), size);
  tavelo::core::Options o;
  tavelo::fuzz::Guard([&] { o = tavelo::core::ReadOptions(tail); });

  Check(o.routingLevel >= 0 && o.routingLevel <= 2, "routingLevel is 0, 1 or 2");
  Check(o.cycleMinute.size() <= 2, "cycleMinute has at most 2 characters");
  // The name a new log file takes upper-cases to the name the options use.
  Check(Upper(o.reportFileName) == o.reportName, "reportFileName upper-cases to reportName");

  // How the platform ends a command tail (a CR or NUL) is its own business;
  // on every other tail the options must be the plain reading of the rules.
  if (tail.find_first_of(std::string("\r\0", 2)) != std::string::npos) return 0;
  if (tail.size() > tavelo::textio::kMaxTextLength) return 0;
  const std::string line = Upper(tail.substr(std::min(tail.find_first_not_of(' '), tail.size())));
  Check(o.formFeed == Has(line, "/F"), "/F");
  Check(o.routingLevel == (Has(line, "/H2") ? 2 : Has(line, "/H") ? 1 : 0), "/H and /H2");
  Check(o.cycleMinute == (Has(line, "/M:") ? After(line, "/M:", 2) : "00"), "/M:");
  Check(o.reportName == (Has(line, "/O:") ? After(line, "/O:", std::string::npos) : "LPT1"), "/O:");
  Check(o.heldOnly == Has(line, "/PH"), "/PH");
  Check(o.singleCycle == Has(line, "/S"), "/S");
  return 0;
}
