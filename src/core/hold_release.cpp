// The two operator commands that change the BBS's message base in place:
// Ctrl-I raises the hold counter in the header by one, Ctrl-H releases every
// held message (status exactly 64) and lowers the counter once for each.
//
// Both open mail.mb for one command only, random access with read-write
// access and deny-none sharing, so that the running BBS keeps its own access.
// They read the 9 header bytes and the 471 bytes of each record, and write
// only what they change: the counter's 2 bytes and a released record's
// status byte. The BBS may be writing the other bytes of the same slots
// meanwhile (a read count, its header data); a write back of the bytes read
// would undo those changes.
#include <cstdint>

#include "bbsfiles/message_base.h"
#include "core/monitor.h"
#include "textio/channels.h"

namespace tavelo::core {
namespace {

using bbsfiles::BaseHeader;
using bbsfiles::MessageRecord;

// A missing base is not created (53): the BBS may be rebuilding it.
void OpenBaseForUpdate(Monitor& m) {
  m.channels.Open(bbsfiles::kBaseFileName, kBase, textio::Mode::kRandom, textio::Access::kReadWrite,
                  textio::Sharing::kDenyNone, bbsfiles::kSlotLength, textio::Create::kNever);
}

void ReadHeader(Monitor& m, BaseHeader& header) {
  m.channels.GetRecord(kBase, 1, header.bytes.data(), bbsfiles::kHeaderLength);
}

// The hold counter: the little-endian word at bytes 7 and 8 of the header
// (BaseHeader::HoldCounter); a record's status byte is its byte 9
// (MessageRecord::Status).
constexpr int kCounterOffset = 7;
constexpr int kCounterLength = 2;
constexpr int kStatusOffset = 9;

void WriteCounter(Monitor& m, const BaseHeader& header) {
  m.channels.PutRecordBytes(kBase, 1, kCounterOffset, header.bytes.data() + kCounterOffset,
                            kCounterLength);
}

}  // namespace

void HoldCommand(Monitor& m) {
  m.step = kStepHoldStart;
  m.channels.PrintLine(kConsole);

  m.step = kStepHoldOpen;
  OpenBaseForUpdate(m);

  m.step = kStepHoldRead;
  BaseHeader header;
  ReadHeader(m, header);
  // The counter wraps: 65535 + 1 is 0.
  header.SetHoldCounter(static_cast<uint16_t>(header.HoldCounter() + 1));

  m.step = kStepHoldWrite;
  WriteCounter(m, header);
  m.channels.Close(kBase);
  StampedNote(m, " [HOLD COUNTER PLUS 1]", host::LineMark(host::LineKind::kHold));
}

void ReleaseCommand(Monitor& m) {
  m.step = kStepReleaseStart;
  m.channels.PrintLine(kConsole);

  m.step = kStepReleaseOpen;
  OpenBaseForUpdate(m);
  // The walk's record number is the channel's 32-bit one: only a base of
  // more slots than it counts (a terabyte) raises overflow (6).
  const int32_t start =
      textio::ToLong(static_cast<double>(bbsfiles::WholeSlotCount(m.channels.LengthOf(kBase))) + 1);

  MessageRecord record;
  BaseHeader header;
  for (int32_t r = start; r >= 2; --r) {
    m.step = kStepReleaseRead;
    m.channels.GetRecord(kBase, r, record.bytes.data(), bbsfiles::kRecordLength);
    if (!bbsfiles::IsHeld(record.Status())) continue;
    // A status byte past the end of the file reads as 0, never as held: the
    // write lies within the file and never makes it longer.
    m.step = kStepReleaseWrite;
    const uint8_t released = 0;
    m.channels.PutRecordBytes(kBase, r, kStatusOffset, &released, 1);
    // The header is read afresh for each release: the BBS may have changed
    // it since the last one.
    m.step = kStepReleaseReadHeader;
    ReadHeader(m, header);
    header.SetHoldCounter(static_cast<uint16_t>(header.HoldCounter() - 1));
    m.step = kStepReleaseEnd;
    WriteCounter(m, header);
  }

  m.step = kStepReleaseEnd;
  m.channels.Close(kBase);
  StampedNote(m, " [RELEASED HELD  MSGS]", host::LineMark(host::LineKind::kRelease));
}

}  // namespace tavelo::core
