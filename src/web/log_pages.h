// The log file as the page shows it: pages of lines, the newest page
// first and the lines of a page in the file's order (so a report block
// reads as it was printed), or only the lines that hold a search text.
// Made on the monitor's thread, which alone reads the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/web_text.h"

namespace tavelo::web {

struct LogLine {
  int64_t number = 0;  // from 1 at the file's first line
  std::string text;    // UTF-8, as the page shows it
};

struct LogPage {
  int64_t page = 0;
  int64_t pages = 0;  // 0 for an empty log, or when nothing matches
  int64_t total = 0;  // lines of the log, or lines that match
  std::string query;
  std::vector<LogLine> lines;
};

// Passes every line of the log, in the file's order, to the sink.
using LineSink = std::function<void(std::string_view line)>;
using LogReader = std::function<void(const LineSink& sink)>;

class LogPager {
 public:
  static constexpr int64_t kPageLines = 100;
  static constexpr size_t kLongestQuery = 200;
  // Pages up to this deep are made in one read of the log, keeping their
  // lines; a deeper one reads it twice (to count, then to take) so that
  // memory stays at one page.
  static constexpr int64_t kOneReadPages = 50;

  // `query` is UTF-8 ("" for every line), matched without regard to the
  // case of ASCII letters.
  LogPager(int64_t page, std::string query, BoardCharset charset);

  // The page, reading the log once or twice through `read`.
  LogPage Read(const LogReader& read) const;

 private:
  bool Matches(const std::string& text) const;

  int64_t page_;
  std::string query_;
  std::string foldedQuery_;
  BoardCharset charset_;
};

// The JSON of a page: {"page":..,"pages":..,"total":..,"query":..,"lines":[{"n":..,"text":..}]}.
std::string LogPageJson(const LogPage& page);

}  // namespace tavelo::web
