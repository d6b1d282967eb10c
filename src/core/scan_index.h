// What the cycle's downward scans of the message base learn, kept from one
// scan to the next: for each message number, the highest slot that holds it.
//
// A scan looks for the highest record at or below its start whose message
// number is the wanted one. The index answers that from the slots it has
// read so far (always a run from the top of the base down), and reads the
// base further down, in transfers of many slots, only when the answer is
// not in that run yet. It is used again in a later scan only while the host
// proves the base unchanged since its first read (a change watch set before
// that read, the same file and the same length); anything else starts it
// afresh. The record found is always read again on its own and its number
// checked, and when that check fails the scan is done record by record.
// So a scan finds exactly what a record-by-record scan of the base as it
// stands would find, whatever the BBS writes between scans.
#pragma once

#include <cstdint>
#include <vector>

#include "bbsfiles/message_base.h"
#include "platform/host.h"
#include "textio/channels.h"

namespace tavelo::core {

class ScanIndex {
 public:
  ScanIndex();
  ~ScanIndex();  // ends the change watch
  ScanIndex(const ScanIndex&) = delete;
  ScanIndex& operator=(const ScanIndex&) = delete;

  // The scan from record `start` down to record 2 of the base open on
  // `channel` for the record whose message number equals `wanted`: true with
  // the record in *record, or false when no record there holds that number
  // (*record is then as a record-by-record scan would leave it: the last
  // record it read, record 2). Channel errors are raised as the reads raise
  // them.
  bool Find(textio::Channels& channels, int channel, int32_t start, double wanted,
            bbsfiles::MessageRecord* record);

  // Forgets everything (the next scan reads the base afresh).
  void Forget();

 private:
  // Starts afresh on the base open on `channel`: a new watch, then its length.
  void Restart(textio::Channels& channels, int channel);
  // True while what was read is still true of the base open on `channel`.
  bool Proven(textio::Channels& channels, int channel);
  // Reads the next transfer of slots below the ones read so far.
  void ReadFurther(textio::Channels& channels, int channel);
  bool Literal(textio::Channels& channels, int channel, int32_t start, double wanted,
               bbsfiles::MessageRecord* record);

  textio::Channels* channels_ = nullptr;  // the channels the watch was set through
  platform::Watch watch_ = platform::kNoWatch;
  bool watchOnRestart_ = false;  // not for the first reading of the base
  bool valid_ = false;
  int32_t length_ = 0;      // the base's length in bytes when the index began
  int64_t wholeSlots_ = 0;  // W of that length
  int64_t lowestRead_ = 0;  // the lowest slot read so far (W + 2: none yet)
  uint16_t lastSlotNumber_ = 0;       // the number in slot W + 1
  std::vector<int32_t> highestSlot_;  // by message number; 0: not in the slots read
  std::vector<uint16_t> numbersSet_;  // the entries of highestSlot_ that are set
  std::vector<uint8_t> transfer_;     // the heads of the slots of one transfer
};

}  // namespace tavelo::core
