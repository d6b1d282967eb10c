// What the cycle's downward scans of the message base learn, kept from one
// scan to the next: for each message number, the highest slot that holds it.
//
// A scan looks for the highest record at or below its start whose message
// number is the wanted one. The index answers that from the slots it has
// read so far (always a run from the top of the base down), and reads the
// base further down, in transfers of many slots, only when the answer is
// not in that run yet. It is used again in a later scan of the same cycle
// only while the host proves the base unchanged since its first read (a
// change watch set before that read has seen nothing, the file open is the
// watched one) and its length is the one that read saw; anything else
// starts it afresh. No proof outlives its cycle: the first scan of every
// cycle reads the base again, so that a store no watch can see (through a
// shared mapping, by asynchronous I/O, through another mount or from
// another NFS client) is found by the next cycle at the latest, and within
// a cycle as soon as it changes the base's length. The record found is
// always read again on its own and its number checked (it comes from the
// last transfer of whole slots, or a transfer of its own), and when that
// check fails the scan is done record by record. So a scan finds exactly
// what a record-by-record scan of the base as it stands would find,
// whatever the BBS writes between scans.
#pragma once

#include <cstdint>
#include <vector>

#include "bbsfiles/message_base.h"
#include "host/host.h"
#include "textio/channels.h"

namespace tavelo::core {

class ScanIndex {
 public:
  ScanIndex();
  ~ScanIndex();  // ends the change watch
  ScanIndex(const ScanIndex&) = delete;
  ScanIndex& operator=(const ScanIndex&) = delete;

  // A new cycle begins: nothing the scans of earlier cycles read is used
  // again, and the cycle's first scan reads the base afresh.
  void NewCycle();

  // Begins the work on one wanted number on the base open on `channel`:
  // one test (the base's length is the one the index began with, and the
  // watch has seen nothing) proves what was read still true of the base, or
  // the index starts afresh (a new watch, then the length). Returns the
  // base's length in bytes. The probe and the scan of that number that
  // follow rest on this one proof: they give what reads of the base made at
  // this moment would give.
  int64_t Begin(textio::Channels& channels, int channel);

  // The probe: record `record` of the base into *out, as a read of it at
  // the moment of Begin would give it.
  void Probe(textio::Channels& channels, int channel, int32_t record, bbsfiles::MessageRecord* out);

  // The scan from record `start` down to record 2 of the base open on
  // `channel` for the record whose message number equals `wanted`: true with
  // the record in *record, or false when no record there holds that number
  // (*record is then as a record-by-record scan would leave it: the last
  // record it read, record 2). Without a Begin for it, it begins itself.
  // Channel errors are raised as the reads raise them.
  bool Find(textio::Channels& channels, int channel, int32_t start, double wanted,
            bbsfiles::MessageRecord* record);

  // Forgets everything (the next scan reads the base afresh).
  void Forget();

 private:
  // Starts afresh on the base open on `channel`: a new watch, then its length.
  void Restart(textio::Channels& channels, int channel);
  // True while what was read is still true of the base open on `channel`:
  // the watch has seen no change of the file open there, and it has the
  // length it had when the index began.
  bool Proven(textio::Channels& channels, int channel);
  // Reads the next transfer of slots below the ones read so far.
  void ReadFurther(textio::Channels& channels, int channel);
  // The whole record of `slot` as the base stands: from the slots kept
  // from the last transfer, else read (a found one with the slots above it).
  const uint8_t* RecordAt(textio::Channels& channels, int channel, int64_t slot, bool found);
  bool Literal(textio::Channels& channels, int channel, int32_t start, double wanted,
               bbsfiles::MessageRecord* record);

  textio::Channels* channels_ = nullptr;  // the channels the watch was set through
  host::Watch watch_ = host::kNoWatch;
  bool watchOnRestart_ = false;  // not for the first reading of the base
  bool valid_ = false;
  bool begun_ = false;           // Begin has proven the index for the scan under way
  int64_t length_ = 0;           // the base's length in bytes when the index began
  int64_t wholeSlots_ = 0;       // W of that length
  int64_t lowestRead_ = 0;       // the lowest slot read so far (W + 2: none yet)
  uint16_t lastSlotNumber_ = 0;  // the number in slot W + 1
  decltype(bbsfiles::MessageRecord::bytes) lastSlotRecord_{};  // and its whole record
  std::vector<int32_t> highestSlot_;  // by message number; 0: not in the slots read
  std::vector<uint16_t> numbersSet_;  // the entries of highestSlot_ that are set
  // Whole records of the slots of one transfer, kept while the index is
  // valid: slots [blockFirst_, blockFirst_ + blockCount_).
  std::vector<uint8_t> block_;
  std::vector<uint8_t> heads_;  // the heads of the slots of one transfer
  int64_t blockFirst_ = 0;
  int64_t blockCount_ = 0;
  // Record 2 on its own, read once while the index is valid.
  decltype(bbsfiles::MessageRecord::bytes) record2_{};
  bool record2Read_ = false;
};

}  // namespace tavelo::core
