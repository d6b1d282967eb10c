// This run's reports as the page lists them, newest first, kept in a ring
// bounded by count and bytes; each has its place in the run (seq 1, 2 ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::web {

class ReportRing {
 public:
  static constexpr size_t kMostPerPage = 500;
  static constexpr size_t kDefaultPage = 50;

  ReportRing(size_t mostReports, size_t mostBytes);

  // Keeps a report's row (JSON, with its seq in it); returns nothing.
  void Add(uint64_t seq, std::shared_ptr<const std::string> json);

  // The rows with a seq below `before` (all when nothing), newest first,
  // at most `limit`; and the `before` of the page after it (nothing when
  // no older row is kept).
  struct Page {
    std::vector<std::shared_ptr<const std::string>> rows;
    std::optional<uint64_t> next;
  };
  Page Take(std::optional<uint64_t> before, size_t limit) const;

 private:
  struct Entry {
    uint64_t seq;
    std::shared_ptr<const std::string> json;
  };
  size_t mostReports_;
  size_t mostBytes_;
  size_t bytes_ = 0;
  std::deque<Entry> entries_;  // oldest first, seq ascending
};

// The JSON of a page: {"reports":[...],"next":N or null}.
std::string ReportPageJson(const ReportRing::Page& page);

}  // namespace tavelo::web
