/*
 * Keeps the newest reports' rows within a count and a byte bound, and hands them out from the
 * newest down, page by page.
 */
#include "web/report_ring.h"

#include <algorithm>

#include "web/json.h"

namespace tavelo::web {

ReportRing::ReportRing(size_t mostReports, size_t mostBytes)
    : mostReports_(std::max<size_t>(mostReports, 1)), mostBytes_(mostBytes) {}

// Seqs must come in ascending order, since Take finds its place by binary search.
void ReportRing::Add(uint64_t seq, std::shared_ptr<const std::string> json) {
  bytes_ += json->size();
  entries_.push_back({seq, std::move(json)});
  // The newest row stays even when it alone is over the byte bound.
  while (entries_.size() > 1 && (entries_.size() > mostReports_ || bytes_ > mostBytes_)) {
    bytes_ -= entries_.front().json->size();
    entries_.pop_front();
  }
}

ReportRing::Page ReportRing::Take(std::optional<uint64_t> before, size_t limit) const {
  Page page;
  // The first entry at or past `before`: the page is what stands below it.
  auto end = before ? std::lower_bound(entries_.begin(), entries_.end(), *before,
                                       [](const Entry& e, uint64_t s) { return e.seq < s; })
                    : entries_.end();
  auto it = end;
  while (it != entries_.begin() && page.rows.size() < limit) {
    --it;
    page.rows.push_back(it->json);
  }
  // Older rows remain, so the last row taken marks where the next page starts: after 10, 9, 8 it
  // is 8.
  if (it != entries_.begin()) page.next = it->seq;
  return page;
}

std::string ReportPageJson(const ReportRing::Page& page) {
  // Room for the frame, and one byte a row for its comma.
  size_t size = 32;
  for (const auto& row : page.rows) size += row->size() + 1;
  std::string out;
  out.reserve(size);
  out += "{\"reports\":[";
  for (size_t i = 0; i < page.rows.size(); ++i) {
    if (i > 0) out += ',';
    out += *page.rows[i];
  }
  out += "],\"next\":";
  out += page.next ? std::to_string(*page.next) : "null";
  out += '}';
  return out;
}

}  // namespace tavelo::web
