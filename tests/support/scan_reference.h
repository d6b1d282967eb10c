// The record-by-record scan of a message base's bytes that the scan index
// tests hold the index to: what a downward scan from a start slot finds, and
// every result a scan may give when the base changes in its middle.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"
#include "core/scan_index.h"
#include "textio/channels.h"

namespace tavelo::core {

// A base of `count` records after the header slot, numbered from `first` up,
// each slot filled with its index's byte and the last one cut to 471 bytes
// (the slot a running BBS is still writing).
inline std::string NumberedBase(int first, int count) {
  constexpr int kSlot = bbsfiles::kSlotLength;
  std::string base(kSlot, '\0');
  for (int i = 0; i < count; ++i) {
    std::string slot(kSlot, static_cast<char>(i));
    const auto n = static_cast<uint16_t>(first + i);
    slot[4] = static_cast<char>(n & 0xFF);
    slot[5] = static_cast<char>(n >> 8);
    base += slot;
  }
  base.resize(base.size() - kSlot + bbsfiles::kRecordLength);
  return base;
}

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

// One scan as the cycle makes it, on the base channel `channel`: the base
// opened unless it is kept open and still the file of its name, the index
// begun, the probe of record W + 1 (its bytes to `probe`, the length the
// index saw to `length`), then the scan for `wanted` from `start` into
// `record`. Without `keepOpen` the base is closed again after the scan.
inline Outcome ScanAsTheCycle(textio::Channels& channels, int channel, const std::string& name,
                              bool keepOpen, ScanIndex& index, int32_t start, double wanted,
                              bbsfiles::MessageRecord& record, int32_t& length,
                              std::string& probe) {
  if (!keepOpen || !channels.StillOpenAs(channel, name)) {
    channels.Close(channel);
    channels.Open(name, channel, textio::Mode::kRandom, textio::Access::kRead,
                  textio::Sharing::kDenyNone, bbsfiles::kSlotLength);
  }
  length = index.Begin(channels, channel);
  bbsfiles::MessageRecord probeRecord;
  index.Probe(channels, channel, static_cast<int32_t>(bbsfiles::WholeSlotCount(length) + 1),
              &probeRecord);
  probe.assign(probeRecord.bytes.begin(), probeRecord.bytes.end());
  Outcome o;
  o.found = index.Find(channels, channel, start, wanted, &record);
  o.record.assign(record.bytes.begin(), record.bytes.end());
  if (!keepOpen) channels.Close(channel);
  return o;
}

}  // namespace tavelo::core
