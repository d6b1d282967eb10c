// The two operator commands that change the BBS's message base in place:
// Ctrl-I raises the hold counter in the header by one, Ctrl-H releases every
// held message (status exactly 64) and lowers the counter once for each.
//
// Both open mail.mb for one command only, random access with read-write
// access and deny-none sharing, so that the running BBS keeps its own access.
// They move exactly the 9 header bytes and the 471 bytes of a released
// record: nothing else of any slot is ever written.
#include "bbsfiles/message_base.h"
#include "core/monitor.h"
#include "textio/channels.h"
#include "textio/text.h"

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

void WriteHeader(Monitor& m, const BaseHeader& header) {
  m.channels.PutRecord(kBase, 1, header.bytes.data(), bbsfiles::kHeaderLength);
}

}  // namespace

void HoldCommand(Monitor& m) {
  m.step = kStepMessageText;
  m.channels.PrintLine(kConsole);

  m.step = kStepHoldOpen;
  OpenBaseForUpdate(m);

  m.step = kStepHoldRead;
  BaseHeader header;
  ReadHeader(m, header);
  // The counter wraps: 65535 + 1 is 0.
  header.SetHoldCounter(static_cast<uint16_t>(header.HoldCounter() + 1));

  m.step = kStepHoldWrite;
  WriteHeader(m, header);
  m.channels.Close(kBase);
  StampedNote(m, " [HOLD COUNTER PLUS 1]");
}

void ReleaseCommand(Monitor& m) {
  m.step = kStepHoldWrite;
  m.channels.PrintLine(kConsole);

  m.step = kStepReleaseOpen;
  OpenBaseForUpdate(m);
  const int64_t wholeSlots = bbsfiles::WholeSlotCount(m.channels.LengthOf(kBase));
  // The walk's record number is a 16-bit integer: a base of 32767 or more
  // whole slots does not fit it and the conversion raises 6.
  const int16_t start = textio::ToInteger(static_cast<double>(wholeSlots) + 1);

  MessageRecord record;
  BaseHeader header;
  for (int32_t r = start; r >= 2; --r) {
    m.step = kStepReleaseRead;
    m.channels.GetRecord(kBase, r, record.bytes.data(), bbsfiles::kRecordLength);
    if (!bbsfiles::IsHeld(record.Status())) continue;
    record.SetStatus(0);
    m.step = kStepReleaseWrite;
    m.channels.PutRecord(kBase, r, record.bytes.data(), bbsfiles::kRecordLength);
    // The header is read afresh for each release: the BBS may have changed
    // it since the last one.
    m.step = kStepReleaseReadHeader;
    ReadHeader(m, header);
    header.SetHoldCounter(static_cast<uint16_t>(header.HoldCounter() - 1));
    m.step = kStepReleaseEndAndCycleStart;
    WriteHeader(m, header);
  }

  m.step = kStepReleaseEndAndCycleStart;
  m.channels.Close(kBase);
  StampedNote(m, " [RELEASED HELD  MSGS]");
}

}  // namespace tavelo::core
