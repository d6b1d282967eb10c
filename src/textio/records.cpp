// Records of random channels, the file length, committing output, and the
// operations on files by name: delete and replace.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "textio/channel_state.h"
#include "textio/channels.h"
#include "textio/errors.h"
#include "textio/fault_numbers.h"
#include "textio/names.h"

namespace tavelo::textio {

using host::Fault;

namespace {

// Checks a transfer of `length` bytes at byte `offset` of a record's slot
// (a whole record: offset 0) and gives the file position of its first byte.
int64_t RecordPosition(const ChannelState& ch, int32_t record, int offset, int length) {
  if (ch.kind != ChannelKind::kFile || ch.mode != Mode::kRandom) {
    Raise(kBadMode);
  }
  if (record <= 0) Raise(kBadRecordNumber);
  if (offset < 0 || length < 0) Raise(kInvalidArgument);
  if (static_cast<int64_t>(offset) + length > ch.slotLength) Raise(kBadRecordLength);
  return (static_cast<int64_t>(record) - 1) * ch.slotLength + offset;
}

// A name that deleting or replacing may reach: a plain file name. Devices
// and reserved names are no files; "*" and "?" only where `wildcards`.
void CheckFileName(const Text& name, bool wildcards) {
  if (name.empty()) Raise(kBadFileName);
  Text plain = name;
  if (wildcards)
    std::replace_if(
        plain.begin(), plain.end(), [](char c) { return c == '*' || c == '?'; }, '_');
  switch (ClassifyName(plain).kind) {
    case NameKind::kFile: return;
    case NameKind::kNullFile:
    case NameKind::kConsoleFile:
    case NameKind::kPrinterFile:
    case NameKind::kUnavailable: Raise(kPathAccess);  // the system refuses to delete a device
    default: Raise(kBadFileName);
  }
}

// 55 when the named file is open on a channel.
void CheckNotOpen(host::FileSystem& files, const ChannelTable& table, const Text& name) {
  host::FileId id;
  if (files.IdentifyName(name, &id) != Fault::kNone) return;
  for (const auto& ch : table) {
    const host::FileId* open = ch ? FileIdOf(files, *ch) : nullptr;
    if (open != nullptr && *open == id) Raise(kAlreadyOpen);
  }
}

}  // namespace

void Channels::GetRecord(int channel, int32_t record, uint8_t* buffer, int length) try {
  const Attempt attempt(*this, Operation::kRead, channel);
  ChannelState& ch = OpenChannel(table_, channel);
  const int64_t position = RecordPosition(ch, record, 0, length);
  const auto k = static_cast<std::size_t>(length);
  // Read into the channel's own record buffer, so that a failed read leaves
  // the caller's buffer as it was.
  if (ch.scratch.size() < k) ch.scratch.resize(k);
  std::size_t done = 0;
  RaiseOnFault(files_.ReadAt(ch.handle, position, ch.scratch.data(), k, &done), ch.TransferSite());
  done = std::min(done, k);
  if (k > 0) {  // a record of no bytes may come with no buffer at all
    std::memcpy(buffer, ch.scratch.data(), done);
    std::memset(buffer + done, 0, k - done);
  }
  ch.fullRecord = done == k;
  ch.currentRecord = record;
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

void Channels::GetRecords(int channel, int32_t first, int32_t count, uint8_t* buffer,
                          int length) try {
  const Attempt attempt(*this, Operation::kRead, channel);
  ChannelState& ch = OpenChannel(table_, channel);
  const int64_t position = RecordPosition(ch, first, 0, length);
  if (count < 0) Raise(kInvalidArgument);
  if (count == 0) return;
  if (static_cast<int64_t>(first) + count - 1 > std::numeric_limits<int32_t>::max()) {
    Raise(kBadRecordNumber);
  }
  const auto k = static_cast<std::size_t>(length);
  const auto slot = static_cast<std::size_t>(ch.slotLength);
  const auto n = static_cast<std::size_t>(count);
  // One transfer from the first record's start to the last record's end.
  const std::size_t span = (n - 1) * slot + k;
  if (ch.scratch.size() < span) ch.scratch.resize(span);
  std::size_t done = 0;
  RaiseOnFault(files_.ReadAt(ch.handle, position, ch.scratch.data(), span, &done),
               ch.TransferSite());
  done = std::min(done, span);
  for (std::size_t j = 0; j < n && k > 0; ++j) {
    const std::size_t at = j * slot;
    const std::size_t got = done > at ? std::min(done - at, k) : 0;
    std::memcpy(buffer + j * k, ch.scratch.data() + at, got);
    std::memset(buffer + j * k + got, 0, k - got);
  }
  ch.fullRecord = done >= k;
  ch.currentRecord = first;
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

host::Watch Channels::WatchFile(int channel) {
  ChannelState& ch = OpenChannel(table_, channel);
  if (ch.kind != ChannelKind::kFile || ch.characterDevice) return host::kNoWatch;
  return board_.WatchFile(ch.handle);
}

bool Channels::Unchanged(int channel, host::Watch watch) {
  ChannelState& ch = OpenChannel(table_, channel);
  if (ch.kind != ChannelKind::kFile || ch.characterDevice || watch == host::kNoWatch) {
    return false;
  }
  return board_.Unchanged(watch, ch.handle);
}

void Channels::EndWatch(host::Watch watch) {
  if (watch != host::kNoWatch) board_.EndWatch(watch);
}

bool Channels::StillOpenAs(int channel, const Text& name) {
  if (!IsOpen(channel)) return false;
  ChannelState& ch = *table_[static_cast<std::size_t>(channel)];
  if (ch.kind != ChannelKind::kFile || ch.characterDevice || !ch.pending.empty() ||
      ch.name != name) {
    return false;
  }
  bool same = false;
  RaiseOnFault(files_.StillOpenAs(ch.handle, name, &same),
               ch.mode == Mode::kInput    ? FaultSite::kOpenInput
               : ch.mode == Mode::kOutput ? FaultSite::kOpenOutput
                                          : FaultSite::kOpenOther);
  return same;
}

void Channels::PutRecordBytes(int channel, int32_t record, int offset, const uint8_t* bytes,
                              int length) try {
  const Attempt attempt(*this, Operation::kWrite, channel);
  ChannelState& ch = OpenChannel(table_, channel);
  const int64_t position = RecordPosition(ch, record, offset, length);
  const auto k = static_cast<std::size_t>(length);
  std::size_t done = 0;
  RaiseOnFault(files_.WriteRecordAt(ch.handle, position, bytes, k, &done), ch.TransferSite());
  if (done < k) Raise(ch.characterDevice ? kDeviceIo : kDiskFull);
  ch.written = ch.unsynced = true;
  ch.currentRecord = record;
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

int64_t Channels::LengthOf(int channel) try {
  const Attempt attempt(*this, Operation::kRead, channel);
  ChannelState& ch = OpenChannel(table_, channel);
  if (ch.kind != ChannelKind::kFile) return 1;
  WritePending(files_, printers_, ch);
  if (ch.characterDevice) return 1;
  int64_t length = 0;
  RaiseOnFault(files_.Length(ch.handle, &length), ch.TransferSite());
  return length;
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

void Channels::Delete(const Text& name) try {
  const Attempt attempt(*this, Operation::kDelete, 0, &name);
  CheckFileName(name, true);
  std::vector<Text> names;
  if (HasWildcards(name)) {
    RaiseOnFault(files_.Match(name, &names), FaultSite::kDelete);
  } else {
    host::FileId id;
    const Fault f = files_.IdentifyName(name, &id);
    if (f != Fault::kNotFound) RaiseOnFault(f, FaultSite::kDelete);
    if (f == Fault::kNone) names.push_back(name);
  }
  if (names.empty()) Raise(kFileNotFound);
  // None is deleted while any of them is open on a channel.
  for (const Text& n : names) CheckNotOpen(files_, table_, n);
  for (const Text& n : names) RaiseOnFault(files_.Remove(n), FaultSite::kDelete);
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

void Channels::Commit(int channel) try {
  const Attempt attempt(*this, Operation::kWrite, channel);
  ChannelState& ch = OpenChannel(table_, channel);
  WritePending(files_, printers_, ch);
  // A device: a spooler's FIFO must have taken every byte, and a CUPS
  // queue must have accepted the job of the blocks, before the state may
  // count the reports as done.
  if (ch.characterDevice && ch.drainDue) {
    int64_t unread = 0;
    const Fault f = printers_.Drain(ch.handle, &unread);
    if (f != Fault::kNone) {
      NoteLoss(ch, unread);
      RaiseOnFault(f, ch.TransferSite());
    }
    ch.blockEnds.clear();
    ch.drainDue = false;
    ch.blockStart = ch.sent;
    ch.jobStart = ch.sent;
  }
  // Nothing written since the last sync: nothing of ours waits for the disk.
  if (ch.kind == ChannelKind::kFile && !ch.characterDevice && ch.mode != Mode::kInput &&
      ch.unsynced) {
    RaiseOnFault(files_.Sync(ch.handle), ch.TransferSite());
    ch.unsynced = false;
  }
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

namespace {

// True when the file already holds exactly `contents`. Only small files are
// compared (the state file is one line); any fault just means "not known".
// Only a regular file is read: a FIFO put there since the state was read
// must not hold the rewrite up.
bool AlreadyHolds(host::FileSystem& files, const Text& name, const Text& contents) {
  constexpr std::size_t kLargestCompared = 512;
  if (contents.size() > kLargestCompared) return false;
  host::Opened opened;
  if (files.Open(name, {.access = host::Access::kRead, .role = host::FileRole::kUnshared},
                 &opened) != host::Fault::kNone) {
    return false;
  }
  const host::Handle handle = opened.handle;
  char buffer[kLargestCompared + 1];
  std::size_t done = 0;
  const bool read = files.ReadAt(handle, 0, buffer, sizeof buffer, &done) == host::Fault::kNone;
  files.Close(handle);
  return read && Text(buffer, done) == contents;
}

}  // namespace

// A file that already holds exactly the new contents is left as it is: a
// quiet cycle, which writes back the number it read, then costs no write and
// no sync of the disk.
void Channels::ReplaceFile(const Text& name, const Text& contents, bool mustExist,
                           const Text& like) try {
  const Attempt attempt(*this, Operation::kReplace, 0, &name);
  CheckFileName(name, false);
  host::FileId id;
  const Fault found = files_.IdentifyName(name, &id);
  if (mustExist || found != Fault::kNotFound) RaiseOnFault(found, FaultSite::kDelete);
  if (found == Fault::kNone) {
    CheckNotOpen(files_, table_, name);
    if (AlreadyHolds(files_, name, contents)) return;
  }
  RaiseOnFault(files_.ReplaceFile(name, contents, like), FaultSite::kFileTransfer);
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

// The same tests as ReplaceFile up to its write, and the host's own check
// of what its replace would meet.
void Channels::CheckReplace(const Text& name) try {
  const Attempt attempt(*this, Operation::kReplace, 0, &name);
  CheckFileName(name, false);
  host::FileId id;
  RaiseOnFault(files_.IdentifyName(name, &id), FaultSite::kDelete);
  CheckNotOpen(files_, table_, name);
  RaiseOnFault(files_.CheckReplace(name), FaultSite::kFileTransfer);
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

}  // namespace tavelo::textio
