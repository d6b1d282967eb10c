#include "core/scan_index.h"

#include <algorithm>
#include <cmath>

namespace tavelo::core {

namespace {

using bbsfiles::kRecordLength;
using bbsfiles::MessageRecord;

constexpr int kNumbers = 65536;
constexpr int32_t kSlotsPerTransfer = 256;  // 128 KiB of the base in one read
constexpr int kHeadLength = 6;              // a record up to its message number
constexpr int kNumberOffset = 4;

// The message number a scan compares with `wanted`, when one can equal it.
bool NumberOf(double wanted, uint16_t* number) {
  if (!(wanted >= 0 && wanted < kNumbers) || wanted != std::floor(wanted)) return false;
  *number = static_cast<uint16_t>(wanted);
  return true;
}

uint16_t HeadNumber(const uint8_t* head) {
  return static_cast<uint16_t>(head[kNumberOffset] | (head[kNumberOffset + 1] << 8));
}

}  // namespace

ScanIndex::ScanIndex() : highestSlot_(kNumbers, 0) {}

ScanIndex::~ScanIndex() { Forget(); }

void ScanIndex::Forget() {
  if (channels_ != nullptr) channels_->EndWatch(watch_);
  watch_ = host::kNoWatch;
  valid_ = false;
  begun_ = false;
  blockCount_ = 0;
  record2Read_ = false;
  for (uint16_t n : numbersSet_) highestSlot_[n] = 0;
  numbersSet_.clear();
}

void ScanIndex::NewCycle() { Forget(); }

void ScanIndex::Restart(textio::Channels& channels, int channel) {
  Forget();
  // The watch comes first: every change after it is seen, and every change
  // before it is in what the reads after it find. The first reading of the
  // base sets none: a run that scans the base only once (a one-shot cycle
  // with nothing new) would gain nothing by it, and a watch is not free (on
  // Linux its end costs the exiting program milliseconds).
  channels_ = &channels;
  watch_ = watchOnRestart_ ? channels.WatchFile(channel) : host::kNoWatch;
  watchOnRestart_ = true;
  length_ = channels.LengthOf(channel);
  wholeSlots_ = bbsfiles::WholeSlotCount(length_);
  lowestRead_ = wholeSlots_ + 2;
  lastSlotNumber_ = 0;
  valid_ = true;
}

// The watch does not see every change: a write by asynchronous I/O
// (io_submit) or a store through a shared mapping queues no event. Such a
// write that grows or cuts the base still changes its length, which costs
// nothing to ask: the host gives the length its last look at the base's
// name saw, and looks again whenever the board's watch has seen anything
// since (a new message comes with its text file, whose making the watch
// sees).
bool ScanIndex::Proven(textio::Channels& channels, int channel) {
  return valid_ && &channels == channels_ && channels.LengthOf(channel) == length_ &&
         channels.Unchanged(channel, watch_);
}

int64_t ScanIndex::Begin(textio::Channels& channels, int channel) {
  if (!Proven(channels, channel)) Restart(channels, channel);
  begun_ = true;
  return length_;
}

void ScanIndex::ReadFurther(textio::Channels& channels, int channel) {
  const int64_t high = lowestRead_ - 1;
  const int64_t low = std::max<int64_t>(2, high - kSlotsPerTransfer + 1);
  const auto count = static_cast<int32_t>(high - low + 1);
  // The top transfer keeps whole records (the probe's among them, and the
  // newest messages a catch-up looks for first); the others only the heads
  // up to the message number.
  const bool whole = high == wholeSlots_ + 1;
  const int stride = whole ? kRecordLength : kHeadLength;
  std::vector<uint8_t>& into = whole ? block_ : heads_;
  into.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(stride));
  if (whole) blockCount_ = 0;
  channels.GetRecords(channel, static_cast<int32_t>(low), count, into.data(), stride);
  if (whole) {
    blockFirst_ = low;
    blockCount_ = count;
  }
  // Downward, so that the first slot met with a number is its highest.
  for (int64_t slot = high; slot >= low; --slot) {
    const std::size_t at = static_cast<std::size_t>(slot - low) * static_cast<std::size_t>(stride);
    const uint16_t n = HeadNumber(&into[at]);
    if (slot == wholeSlots_ + 1) {
      lastSlotNumber_ = n;
      std::copy(into.begin() + static_cast<std::ptrdiff_t>(at),
                into.begin() + static_cast<std::ptrdiff_t>(at + kRecordLength),
                lastSlotRecord_.begin());
    } else if (highestSlot_[n] == 0) {
      highestSlot_[n] = static_cast<int32_t>(slot);
      numbersSet_.push_back(n);
    }
  }
  lowestRead_ = low;
}

const uint8_t* ScanIndex::RecordAt(textio::Channels& channels, int channel, int64_t slot,
                                   bool found) {
  // Record 2, in which every scan that finds nothing ends, is kept apart
  // from the slots of the found records: a catch-up passing over a removed
  // number reads the slots it goes on with only once.
  if (!found && slot == 2 && (slot < blockFirst_ || slot >= blockFirst_ + blockCount_)) {
    if (!record2Read_) {
      channels.GetRecords(channel, 2, 1, record2_.data(), kRecordLength);
      record2Read_ = true;
    }
    return record2_.data();
  }
  if (slot < blockFirst_ || slot >= blockFirst_ + blockCount_) {
    // A catch-up finds its numbers in rising slots: the slots above a found
    // one come with it. Past the last slot they read as zeros. Record 2 of
    // a scan that found nothing comes alone.
    const int64_t top = found ? std::max(slot, wholeSlots_ + 1) : slot;
    const auto count = static_cast<int32_t>(std::min<int64_t>(kSlotsPerTransfer, top - slot + 1));
    block_.resize(static_cast<std::size_t>(count) * kRecordLength);
    blockCount_ = 0;
    channels.GetRecords(channel, static_cast<int32_t>(slot), count, block_.data(), kRecordLength);
    blockFirst_ = slot;
    blockCount_ = count;
  }
  return &block_[static_cast<std::size_t>(slot - blockFirst_) * kRecordLength];
}

void ScanIndex::Probe(textio::Channels& channels, int channel, int32_t record, MessageRecord* out) {
  if (!begun_) Begin(channels, channel);
  if (record < 2 || record != wholeSlots_ + 1) {
    // Record 1 (a base shorter than a slot) and any other: read as it is.
    channels.GetRecord(channel, record, out->bytes.data(), kRecordLength);
    return;
  }
  if (lowestRead_ > wholeSlots_ + 1) ReadFurther(channels, channel);
  out->bytes = lastSlotRecord_;
}

bool ScanIndex::Literal(textio::Channels& channels, int channel, int32_t start, double wanted,
                        MessageRecord* record) {
  for (int32_t i = start; i >= 2; --i) {
    channels.GetRecord(channel, i, record->bytes.data(), kRecordLength);
    if (record->MessageNumber() == wanted) return true;
  }
  return false;
}

bool ScanIndex::Find(textio::Channels& channels, int channel, int32_t start, double wanted,
                     MessageRecord* record) {
  if (start < 2) {
    begun_ = false;
    return false;
  }
  if (!begun_) Begin(channels, channel);
  begun_ = false;
  // A scan that starts inside the slots below the last whole one (the base
  // has grown since the caller took its length) goes record by record.
  if (start < wholeSlots_) return Literal(channels, channel, start, wanted, record);

  uint16_t number = 0;
  const bool possible = NumberOf(wanted, &number);
  int64_t slot = 0;
  if (possible && number == 0 && start > wholeSlots_ + 1) {
    slot = start;  // a record wholly past the end reads as zeros
  } else if (possible && start > wholeSlots_ && wholeSlots_ + 1 >= 2) {
    if (lowestRead_ > wholeSlots_ + 1) ReadFurther(channels, channel);
    if (lastSlotNumber_ == number) slot = wholeSlots_ + 1;
  }
  while (slot == 0) {
    if (possible && highestSlot_[number] != 0) {
      slot = highestSlot_[number];
    } else if (lowestRead_ <= 2) {
      break;
    } else {
      ReadFurther(channels, channel);
    }
  }

  // The record the answer rests on, whole: the found one, or record 2, in
  // which a record-by-record scan that finds nothing ends. Its number is
  // checked against the answer.
  const uint8_t* r = RecordAt(channels, channel, slot == 0 ? 2 : slot, slot != 0);
  std::copy(r, r + kRecordLength, record->bytes.begin());
  if ((record->MessageNumber() == wanted) == (slot != 0)) return slot != 0;
  // The base changed after it was proven unchanged: this scan reads it
  // record by record, and the next one starts afresh.
  Forget();
  return Literal(channels, channel, start, wanted, record);
}

}  // namespace tavelo::core
