// The record-by-record scan of a message base's bytes that the scan index
// tests hold the index to: what a downward scan from a start slot finds, and
// every result a scan may give when the base changes in its middle.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"

namespace tavelo::core {

// What a scan gives: whether it found the number, and the record buffer.
struct Outcome {
  bool found = false;
  std::string record;
  bool operator==(const Outcome&) const = default;
};

// The record of slot `n` (from 1): past the end of the bytes it reads as zeros.
inline std::string RecordBytes(const std::string& base, int64_t n) {
  std::string r(bbsfiles::kRecordLength, '\0');
  const auto at = static_cast<std::size_t>((n - 1) * bbsfiles::kSlotLength);
  if (at < base.size()) {
    const std::size_t got = std::min<std::size_t>(bbsfiles::kRecordLength, base.size() - at);
    r.replace(0, got, base, at, got);
  }
  return r;
}

inline double NumberIn(const std::string& record) {
  return static_cast<uint8_t>(record[4]) | (static_cast<uint8_t>(record[5]) << 8);
}

// The downward scan as written: one record at a time from `start` to 2.
// `before` is the buffer's contents when the scan reads nothing.
inline Outcome Reference(const std::string& base, int32_t start, double wanted,
                         const std::string& before) {
  Outcome o{false, before};
  for (int32_t i = start; i >= 2; --i) {
    o.record = RecordBytes(base, i);
    if (NumberIn(o.record) == wanted) {
      o.found = true;
      return o;
    }
  }
  return o;
}

// The reference scans of a base changed in the middle of a scan: the
// records above a cut read before the change, the others after it.
inline std::vector<Outcome> ReferencesAcrossChange(const std::string& before,
                                                   const std::string& after, int32_t start,
                                                   double wanted, const std::string& buffer) {
  std::vector<Outcome> all;
  for (int32_t cut = 2; cut <= std::max(start, 1) + 1; ++cut) {
    Outcome o{false, buffer};
    for (int32_t i = start; i >= 2 && !o.found; --i) {
      o.record = RecordBytes(i >= cut ? before : after, i);
      o.found = NumberIn(o.record) == wanted;
    }
    all.push_back(o);
  }
  return all;
}

}  // namespace tavelo::core
