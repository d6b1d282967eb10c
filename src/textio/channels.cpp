// The channel table: opening (devices, reserved names and files, with the
// access retries and the output and append rules), writing pending output,
// and closing.
#include "textio/channels.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "textio/channel_state.h"
#include "textio/errors.h"
#include "textio/fault_numbers.h"
#include "textio/names.h"

namespace tavelo::textio {

using host::Fault;
using host::FileSystem;

namespace {

constexpr int kMaxSlotLength = 32767;
constexpr int kPrinterWidth = 80;
constexpr char kCtrlZ = '\x1a';

host::Access HostAccess(Mode mode, Access access) {
  if (mode == Mode::kInput || access == Access::kRead) return host::Access::kRead;
  if (mode == Mode::kOutput || access == Access::kWrite) return host::Access::kWrite;
  // An append channel reads its own end and writes at the file's end as it
  // stands at each write.
  if (mode == Mode::kAppend) return host::Access::kAppend;
  return host::Access::kReadWrite;
}

bool IsRandom(Mode mode) { return mode == Mode::kRandom; }

FaultSite OpenSite(Mode mode) {
  if (mode == Mode::kInput) return FaultSite::kOpenInput;
  if (mode == Mode::kOutput) return FaultSite::kOpenOutput;
  return FaultSite::kOpenOther;
}

// Raises `number` after giving back a handle that the failed open holds.
[[noreturn]] void CloseAndRaise(FileSystem& files, host::Handle handle, int16_t number) {
  files.Close(handle);
  Raise(number);
}

// Opens a file by name through the host: the existing file, else (for
// every mode but input, unless the caller forbids it) a new one; then the
// retries with less access when the open is refused and no access was asked
// for.
//
// A file shared with the BBS (deny-none: the message base, a message text
// file) must be a regular file; anything else there is refused as missing.
// A message text file (read shared) is also never reached through a
// symbolic link: a link planted under a message number cannot put another
// file into the log. The base may be a link, as a sysop may set it up.
// A file of the program's own asked to be regular is refused as not
// regular (53 as well), the host recording what it found.
//
// A file shared for random access (the base) is one of records: another
// program's lock on some of its bytes keeps out only the transfers that
// touch them, not the open, as under deny-none sharing.
host::Opened OpenFileHandle(FileSystem& files, const Text& name, Mode mode, Access access,
                            Sharing sharing, Create create, FileKind kind) {
  const FaultSite site = OpenSite(mode);
  const bool shared = sharing == Sharing::kDenyNone;
  host::OpenOptions how;
  how.access = HostAccess(mode, access);
  how.role = !shared && kind == FileKind::kRegularFile ? host::FileRole::kUnshared
             : shared && IsRandom(mode)                ? host::FileRole::kRecords
             : shared                                  ? host::FileRole::kShared
                                                       : host::FileRole::kAny;
  how.noFollow = shared && mode == Mode::kInput;
  // A file missing for output is created, and opened again; a create that
  // fails is raised as it is.
  how.create = mode != Mode::kInput && create == Create::kIfMissing;
  host::Opened opened;
  Fault f = files.Open(name, how, &opened);
  if (opened.createFailed) RaiseOnFault(f, site);
  // The retries with less access open the file as it is.
  how.create = false;
  if (f == Fault::kAccessDenied && access == Access::kDefault) {
    if (IsRandom(mode)) {
      how.access = host::Access::kWrite;
      f = files.Open(name, how, &opened);
      if (f == Fault::kAccessDenied) {
        how.access = host::Access::kRead;
        f = files.Open(name, how, &opened);
      }
    } else if (mode == Mode::kAppend) {
      // Appending must read the file's end: a file open only for writing
      // will not do.
      how.access = host::Access::kWrite;
      if (files.Open(name, how, &opened) == Fault::kNone) {
        CloseAndRaise(files, opened.handle, kPathAccess);
      }
    }
  }
  RaiseOnFault(f, site);
  return opened;
}

// Where appended output starts: at the run of Ctrl-Z bytes that ends the
// file (the end marker a DOS editor leaves, one or a record's worth), else
// at its end. A Ctrl-Z that other bytes follow is part of the log's text (a
// message's field may hold one) and stays, with all after it. *length
// receives the file's length.
int64_t AppendPosition(FileSystem& files, host::Handle handle, int64_t* fileLength) {
  int64_t length = 0;
  RaiseOnFault(files.Length(handle, &length), FaultSite::kFileTransfer);
  *fileLength = length;
  char buffer[kTransferSize];
  // The file read backwards in pieces until a byte that is no Ctrl-Z.
  for (int64_t end = length; end > 0;) {
    const int64_t piece = std::min<int64_t>(end, kTransferSize);
    std::size_t done = 0;
    RaiseOnFault(files.ReadAt(handle, end - piece, buffer, static_cast<std::size_t>(piece), &done),
                 FaultSite::kFileTransfer);
    // A file cut short meanwhile: nothing is cut, and the output follows
    // the file's end as it stands.
    if (done != static_cast<std::size_t>(piece)) return length;
    for (auto k = static_cast<std::size_t>(piece); k > 0; --k) {
      if (buffer[k - 1] != kCtrlZ) return end - piece + static_cast<int64_t>(k);
    }
    end -= piece;
  }
  return 0;
}

}  // namespace

ChannelState& OpenChannel(const ChannelTable& table, int channel) {
  if (channel < 1 || channel > kMaxChannel || !table[channel]) Raise(kBadChannel);
  return *table[channel];
}

const host::FileId* FileIdOf(FileSystem& files, ChannelState& ch) {
  if (!ch.idAsked && ch.kind == ChannelKind::kFile && !ch.characterDevice && ch.handle >= 0) {
    ch.hasId = files.Identify(ch.handle, &ch.id, nullptr) == Fault::kNone;
  }
  ch.idAsked = true;
  return ch.hasId ? &ch.id : nullptr;
}

void CountSent(ChannelState& ch, std::size_t bytes) {
  if (bytes == 0) return;
  ch.sent += static_cast<int64_t>(bytes);
  ch.drainDue = true;
}

void NoteLoss(ChannelState& ch, int64_t unread) {
  const int64_t taken = ch.sent - std::max<int64_t>(unread, 0);
  for (int64_t end : ch.blockEnds) ch.lostBlocks += end > taken ? 1 : 0;
  ch.blockEnds.clear();
  ch.drainDue = false;
  ch.blockStart = ch.sent;
  ch.jobStart = ch.sent;
}

void NoteFailedWrite(host::Printers& printers, ChannelState& ch) {
  const int64_t unread = printers.Unread(ch.handle);
  NoteLoss(ch, unread);
  if (unread > 0) printers.TakeBack(ch.handle, unread);
}

namespace {

// Hands the job over but its last `keep` bytes.
void HandOver(host::Printers& printers, ChannelState& ch, int64_t keep) {
  int64_t unread = 0;
  const Fault f = printers.HandOverJob(ch.handle, keep, &unread);
  if (f != Fault::kNone) {
    NoteLoss(ch, unread);
    RaiseOnFault(f, ch.TransferSite());
  }
  ch.blockEnds.clear();
  ch.jobStart = ch.sent - keep;
  ch.drainDue = keep > 0;
}

}  // namespace

void HandOverFullJob(host::Printers& printers, ChannelState& ch, int column) {
  if (ch.jobLimit <= 0 || ch.sent - ch.jobStart < ch.jobLimit) return;
  if (ch.blockStart > ch.jobStart) {
    HandOver(printers, ch, ch.sent - ch.blockStart);
    return;
  }
  if (ch.lastSent != '\n' && ch.sent - ch.jobStart < ch.jobLimit + kBlockWriteSize) return;
  HandOver(printers, ch, 0);
  // The rest of the block is the next job's: a block cut off from here on
  // is taken back from here.
  ch.blockStart = ch.sent;
  ch.blockStartColumn = column;
}

namespace {

// A disk file's write of the first `count` bytes pending came back having
// put `done` of them into the file, with fault `f`. The blocks that ended
// within them are in the file whole; on a failure or a short write, the
// blocks ended after them are lost, what reached the file of the first of
// those (or of the block under way) is cut off it again, and nothing more
// is kept pending.
void AccountDiskWrite(FileSystem& files, ChannelState& ch, std::size_t count, std::size_t done,
                      Fault f) {
  const auto whole = std::upper_bound(ch.pendingEnds.begin(), ch.pendingEnds.end(), done);
  if (whole != ch.pendingEnds.begin()) {
    ch.blockWritten = static_cast<int64_t>(done - *(whole - 1));
  } else {
    ch.blockWritten += static_cast<int64_t>(done);
  }
  if (f == Fault::kNone && done == count) {
    ch.pendingEnds.erase(ch.pendingEnds.begin(), whole);
    for (std::size_t& end : ch.pendingEnds) end -= done;
    ch.pending.erase(0, done);
    ch.pendingBlockStart -= std::min(ch.pendingBlockStart, done);
    return;
  }
  ch.lostBlocks += static_cast<int>(ch.pendingEnds.end() - whole);
  ch.pending.clear();
  ch.pendingEnds.clear();
  ch.pendingBlockStart = 0;
  // A failure here leaves the part in the file; the state still names only
  // whole blocks.
  int64_t length = 0;
  if (ch.blockWritten > 0 && files.Length(ch.handle, &length) == Fault::kNone &&
      length >= ch.blockWritten &&
      files.Truncate(ch.handle, length - ch.blockWritten) == Fault::kNone) {
    if (ch.mode == Mode::kOutput) {
      ch.writePosition = std::max<int64_t>(0, ch.writePosition - ch.blockWritten);
    }
    ch.blockWritten = 0;
  }
}

}  // namespace

void WritePending(FileSystem& files, host::Printers& printers, ChannelState& ch) {
  WritePendingFront(files, printers, ch, ch.pending.size());
}

void WritePendingFront(FileSystem& files, host::Printers& printers, ChannelState& ch,
                       std::size_t count) {
  count = std::min(count, ch.pending.size());
  if (count == 0) return;
  if (ch.nullDevice) {
    ch.pending.clear();
    return;
  }
  const FaultSite site = ch.TransferSite();
  try {
    if (ch.cutAtFirstWrite) {
      RaiseOnFault(files.Truncate(ch.handle, 0), site);
      ch.cutAtFirstWrite = false;
    }
    if (ch.cutAtCtrlZ) {
      // The log as it stands right before the run's first write: the
      // Ctrl-Z bytes that end it go, and the output takes their place.
      int64_t length = 0;
      const int64_t at = AppendPosition(files, ch.handle, &length);
      if (at < length) RaiseOnFault(files.Truncate(ch.handle, at), site);
      ch.writePosition = at;
      ch.cutAtCtrlZ = false;
    }
    if (ch.printerFile) {
      RaiseOnFault(printers.PrinterStatus(ch.handle), FaultSite::kPrinterDevice);
    }
  } catch (const Error&) {
    // Nothing pending reached the file: for a disk file the blocks ended
    // among it are lost as at a failed write, so that none stays pending to
    // come after the next cycle has reported its messages again. What
    // follows them (a block under way, output outside blocks) stays.
    if (ch.DiskFile() && !ch.pendingEnds.empty()) {
      const std::size_t ended = ch.pendingEnds.back();
      ch.lostBlocks += static_cast<int>(
          ch.pendingEnds.end() -
          std::upper_bound(ch.pendingEnds.begin(), ch.pendingEnds.end(), std::size_t{0}));
      ch.pending.erase(0, ended);
      ch.pendingBlockStart -= std::min(ch.pendingBlockStart, ended);
      ch.pendingEnds.clear();
    }
    throw;
  }
  std::size_t done = 0;
  const Fault f = files.WriteAt(ch.handle, ch.writePosition, ch.pending.data(), count, &done);
  done = std::min(done, count);
  if (ch.characterDevice && done > 0) ch.lastSent = ch.pending[done - 1];
  ch.writePosition += static_cast<int64_t>(done);
  if (done > 0) ch.written = ch.unsynced = true;
  if (ch.DiskFile()) {
    AccountDiskWrite(files, ch, count, done, f);
    RaiseOnFault(f, site);
    if (done < count) Raise(kDiskFull);
    return;
  }
  ch.pending.erase(0, done);
  ch.blockWritten += static_cast<int64_t>(done);
  if (ch.characterDevice) {
    CountSent(ch, done);
    if (f != Fault::kNone) NoteFailedWrite(printers, ch);
  }
  RaiseOnFault(f, site);
  if (done < count) Raise(ch.characterDevice ? kDeviceIo : kDiskFull);
}

Channels::Channels(const host::Host& host)
    : files_(host.files),
      board_(host.board),
      printers_(host.printers),
      terminal_(host.terminal),
      stop_(host.stop) {}

Channels::Attempt::Attempt(Channels& channels, Operation operation, int channel, const Text* name)
    : channels_(channels),
      name_(name),
      systemErrors_(channels.files_.LastSystemError().count),
      uncaught_(std::uncaught_exceptions()),
      channel_(channel),
      operation_(operation) {
  if (name_ == nullptr && channel >= 1 && channel <= kMaxChannel && channels.table_[channel]) {
    name_ = &channels.table_[channel]->name;
  }
  // What an operation left behind that ended by another exception (out of
  // memory) is no failure of this one.
  if (channels.failed_.operation != Operation::kNone) channels.failed_ = Failure{};
}

// The failure is built while the operation unwinds (the innermost
// operation's first, its handler taking it before an outer one builds its
// own). Without memory for its texts the error goes on without one: a
// destructor that threw now would end the program.
Channels::Attempt::~Attempt() {
  if (std::uncaught_exceptions() <= uncaught_) return;
  channels_.failed_ = Failure{};
  try {
    Failure failure;
    failure.operation = operation_;
    failure.channel = channel_;
    if (name_ != nullptr) failure.name = *name_;
    channels_.failed_ = channels_.FailureSince(std::move(failure), systemErrors_);
  } catch (const std::bad_alloc&) {
  }
}

Failure Channels::FailureSince(Failure failure, uint64_t systemErrors) const {
  const host::SystemError e = files_.LastSystemError();
  if (e.count != systemErrors) {
    failure.systemError = e.code;
    failure.finding = e.finding;
    failure.message = e.message;
  }
  return failure;
}

void Channels::GiveFailure(Error& error) noexcept {
  Failure failure = std::exchange(failed_, Failure{});
  if (!error.HasFailure() && failure.operation != Operation::kNone) {
    failure.fault = error.fault();
    error.Attach(std::move(failure));
  }
}

Channels::~Channels() {
  for (auto& ch : table_) {
    if (ch && ch->handle >= 0) files_.Close(ch->handle);
  }
}

void Channels::Open(const Text& name, int channel, Mode mode, Access access, Sharing sharing,
                    int slotLength, Create create, FileKind fileKind) try {
  const Attempt attempt(*this, Operation::kOpen, channel, &name);
  // Sharing needs no request of its own: the host never denies others.
  if (channel < 1 || channel > kMaxChannel || name.empty()) Raise(kBadChannel);
  if (table_[channel]) Raise(kAlreadyOpen);
  if (slotLength != kDefaultSlotLength && (slotLength < 0 || slotLength > kMaxSlotLength)) {
    Raise(kInvalidArgument);
  }

  auto ch = std::make_unique<ChannelState>();
  ch->name = name;
  host::Opened opened;
  const ClassifiedName kind = ClassifyName(name);
  switch (kind.kind) {
    case NameKind::kMalformed: Raise(kBadFileName);
    case NameKind::kPipeDevice:
    case NameKind::kOtherDevice:
    case NameKind::kUnavailable: Raise(kDeviceUnavailable);
    case NameKind::kConsoleDevice:
      if (mode != Mode::kOutput) Raise(kBadMode);
      ch->kind = ChannelKind::kConsoleDevice;
      ch->mode = mode;
      ch->characterDevice = true;
      table_[channel] = std::move(ch);
      return;
    case NameKind::kPrinterDevice:
      if (mode != Mode::kOutput && mode != Mode::kRandom) Raise(kBadMode);
      RaiseOnFault(printers_.OpenPrinter(kind.port, &opened), FaultSite::kPrinterDevice);
      ch->handle = opened.handle;
      ch->kind = ChannelKind::kPrinterDevice;
      ch->mode = mode;
      ch->port = kind.port;
      ch->jobLimit = opened.jobLimit;
      ch->width = kPrinterWidth;
      ch->characterDevice = true;
      ch->slotLength = slotLength == kDefaultSlotLength ? kDefaultRandomSlot : slotLength;
      table_[channel] = std::move(ch);
      return;
    case NameKind::kNullFile:
      RaiseOnFault(files_.OpenDevice(host::Device::kNull, &opened), FaultSite::kDeviceTransfer);
      ch->nullDevice = true;
      break;
    case NameKind::kConsoleFile:
      RaiseOnFault(files_.OpenDevice(host::Device::kConsole, &opened), FaultSite::kDeviceTransfer);
      break;
    case NameKind::kPrinterFile:
      RaiseOnFault(printers_.OpenPrinter(kind.port, &opened), FaultSite::kPrinterDevice);
      ch->printerFile = true;
      break;
    case NameKind::kFile: {
      // Output and append may not reach a file that another channel has
      // open. The name is looked up only when another channel holds a file
      // (a name that does not exist costs a scan of its directory).
      if (mode == Mode::kOutput || mode == Mode::kAppend) {
        bool othersHoldFiles = false;
        for (const auto& other : table_) {
          if (other && FileIdOf(files_, *other) != nullptr) othersHoldFiles = true;
        }
        host::FileId id;
        if (othersHoldFiles && files_.IdentifyName(name, &id) == Fault::kNone) {
          for (const auto& other : table_) {
            const host::FileId* otherId = other ? FileIdOf(files_, *other) : nullptr;
            if (otherId != nullptr && *otherId == id) Raise(kAlreadyOpen);
          }
        }
      }
      opened = OpenFileHandle(files_, name, mode, access, sharing, create, fileKind);
      break;
    }
  }

  // From here on the handle is open: a failure gives it back.
  ch->handle = opened.handle;
  ch->kind = ChannelKind::kFile;
  ch->characterDevice = opened.characterDevice;
  if (ch->characterDevice) ch->jobLimit = opened.jobLimit;
  ch->mode = (mode == Mode::kAppend && ch->characterDevice) ? Mode::kOutput : mode;
  if (IsRandom(mode)) {
    ch->slotLength = slotLength == kDefaultSlotLength ? kDefaultRandomSlot : slotLength;
  } else if (ch->characterDevice) {
    ch->slotLength = 1;
  } else {
    // Output to a file waits for the end of its block (Channels::EndBlock).
    ch->slotLength = ch->mode == Mode::kInput ? kTransferSize : kBlockWriteSize;
  }
  if (!ch->characterDevice) {
    ch->cutAtFirstWrite = ch->mode == Mode::kOutput;
    ch->cutAtCtrlZ = ch->mode == Mode::kAppend;
  }
  table_[channel] = std::move(ch);
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

void Channels::EndBlock(int channel) try {
  const Attempt attempt(*this, Operation::kWrite, channel);
  ChannelState& ch = OpenChannel(table_, channel);
  const bool copied = std::exchange(ch.copying, false);
  if (copied) ch.copyEnded = true;
  if (ch.DiskFile()) {
    // A count of lost blocks still here is of a rewrite that was given up
    // (as below for a device).
    ch.lostBlocks = 0;
    if (copied && ch.copyFileFirst) {
      // A block copied for a program told of it is in the file before the
      // program is started. A failure leaves it the block under way, which
      // the write cut off again: the caller has not counted it as written.
      WritePending(files_, printers_, ch);
      ch.blockWritten = 0;
      ch.blockStartColumn = ch.column;
      return;
    }
    ch.pendingEnds.push_back(ch.pending.size());
    ch.pendingBlockStart = ch.pending.size();
    ch.blockStartColumn = ch.column;
    return;
  }
  if (ch.kind == ChannelKind::kFile) WritePending(files_, printers_, ch);
  ch.blockWritten = 0;
  if (ch.characterDevice && !ch.nullDevice && ch.kind != ChannelKind::kConsoleDevice) {
    // Blocks lost at a failure are taken before the next block ends (the
    // handler's state rewrite comes first). A count still here is of a
    // rewrite that was given up: the state file kept the number it had,
    // the next cycle repeats those reports, and the old count must not
    // make it forget reports of its own.
    ch.lostBlocks = 0;
    ch.blockEnds.push_back(ch.sent);
    ch.blockStart = ch.sent;
    ch.blockStartColumn = ch.kind == ChannelKind::kPrinterDevice
                              ? printerColumn_[static_cast<std::size_t>(ch.port)]
                              : ch.column;
  }
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

// The names are asked afresh each time (a name made since the open
// counts); the identity, which the file keeps while it is open, once.
bool Channels::IdentifyFile(int channel, host::FileId* id, int* names) {
  if (!IsOpen(channel)) return false;
  ChannelState& ch = *table_[channel];
  if (ch.kind != ChannelKind::kFile || ch.characterDevice || ch.handle < 0) return false;
  host::FileId now;
  int count = 1;
  const bool known = files_.Identify(ch.handle, &now, &count) == Fault::kNone;
  if (!ch.idAsked) {
    ch.idAsked = true;
    ch.hasId = known;
    ch.id = now;
  }
  if (!ch.hasId) return false;
  *id = ch.id;
  *names = known ? count : 1;
  return true;
}

bool Channels::SameFile(int channel, int other) {
  if (!IsOpen(channel) || !IsOpen(other)) return false;
  const host::FileId* a = FileIdOf(files_, *table_[channel]);
  const host::FileId* b = FileIdOf(files_, *table_[other]);
  return a != nullptr && b != nullptr && *a == *b;
}

void Channels::DropBlock(int channel) {
  if (!IsOpen(channel)) return;
  ChannelState& ch = *table_[channel];
  ch.copying = ch.copyEnded = false;
  if (ch.mode != Mode::kOutput && ch.mode != Mode::kAppend) return;
  if (ch.DiskFile()) {
    // The blocks that have ended stay: only the block under way goes, and
    // the next one begins in the column where it began.
    ch.pending.resize(ch.pendingBlockStart);
    ch.column = ch.blockStartColumn;
    // Its bytes reached the file only if every block before it did.
    if (!ch.pendingEnds.empty()) return;
  } else {
    ch.pending.clear();
  }
  if (ch.characterDevice && !ch.nullDevice && ch.kind != ChannelKind::kConsoleDevice &&
      ch.sent > ch.blockStart) {
    // A device that keeps its output for a job (a CUPS queue) gives the
    // block's bytes back, so that the job prints whole blocks only.
    const int64_t taken = printers_.TakeBack(ch.handle, ch.sent - ch.blockStart);
    if (taken > 0) {
      ch.sent -= taken;
      ch.jobStart = std::min(ch.jobStart, ch.sent);
      int& column = ch.kind == ChannelKind::kPrinterDevice
                        ? printerColumn_[static_cast<std::size_t>(ch.port)]
                        : ch.column;
      if (ch.sent == ch.blockStart) column = ch.blockStartColumn;
    }
  }
  const int64_t written = std::exchange(ch.blockWritten, 0);
  if (written <= 0 || ch.characterDevice || ch.kind != ChannelKind::kFile) return;
  // The block's first bytes are the file's last ones (the log is appended
  // to by this monitor alone): the file is cut back to where they began.
  // A failure here leaves the part in the file; the state still names only
  // whole blocks.
  int64_t length = 0;
  if (files_.Length(ch.handle, &length) != Fault::kNone || length < written) return;
  if (files_.Truncate(ch.handle, length - written) == Fault::kNone && ch.mode == Mode::kOutput) {
    ch.writePosition = std::max<int64_t>(0, ch.writePosition - written);
  }
}

int Channels::TakeLostBlocks(int channel) {
  if (!IsOpen(channel)) return 0;
  ChannelState& ch = *table_[channel];
  const int lost = ch.lostBlocks;
  ch.lostBlocks = 0;
  return lost;
}

void Channels::BeginBlockCopy(int channel, BlockCopy use) {
  ChannelState& ch = OpenChannel(table_, channel);
  ch.copy.clear();
  ch.copying = true;
  ch.copyFileFirst = use == BlockCopy::kFileFirst;
  ch.copyEnded = false;
}

Text Channels::TakeBlockCopy(int channel) {
  if (!IsOpen(channel)) return Text();
  ChannelState& ch = *table_[channel];
  if (!ch.copyEnded) return Text();
  ch.copyEnded = false;
  return std::exchange(ch.copy, Text());
}

bool Channels::IsOpen(int channel) const {
  return channel >= 1 && channel <= kMaxChannel && table_[channel] != nullptr;
}

bool Channels::IsOpenForOutput(int channel) const {
  return IsOpen(channel) &&
         (table_[channel]->mode == Mode::kOutput || table_[channel]->mode == Mode::kAppend);
}

void Channels::Close(int channel) try {
  if (channel < 1 || channel > kMaxChannel) Raise(kBadChannel);
  if (!table_[channel]) return;
  const bool writes = !table_[channel]->pending.empty() || table_[channel]->cutAtFirstWrite;
  // The channel is freed first: a close that fails still ends with the
  // channel closed and its handle given back, so that ending the program
  // after such a failure cannot fail on the same channel again. Its state
  // lives on here until after the attempt, which names it.
  std::unique_ptr<ChannelState> ch = std::move(table_[channel]);
  const Attempt attempt(*this, writes ? Operation::kWrite : Operation::kClose, channel, &ch->name);
  int16_t error = 0;
  try {
    WritePending(files_, printers_, *ch);
  } catch (const Error& e) {
    error = e.number();
  }
  // The first failure counts; a fault of the host's is raised as such, so
  // that the failure kept names it.
  Fault fault = Fault::kNone;
  if (ch->cutAtFirstWrite) {
    // An output file that was opened and never written is left empty.
    const Fault f = files_.Truncate(ch->handle, 0);
    if (error == 0 && fault == Fault::kNone) fault = f;
  }
  if (ch->handle >= 0) {
    const Fault f = files_.Close(ch->handle);
    if (error == 0 && fault == Fault::kNone) fault = f;
  }
  if (error != 0) Raise(error);
  RaiseOnFault(fault, ch->TransferSite());
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

void Channels::CloseAllAndFlush() {
  std::optional<Error> first;
  for (int i = 1; i <= kMaxChannel; ++i) {
    if (!table_[i]) continue;
    ChannelState& ch = *table_[i];
    const uint64_t systemErrors = files_.LastSystemError().count;
    try {
      WritePending(files_, printers_, ch);
      if (ch.written && !ch.characterDevice)
        RaiseOnFault(files_.Sync(ch.handle), ch.TransferSite());
    } catch (Error& e) {
      if (!first) {
        Failure failure = FailureSince({Operation::kWrite, i, ch.name}, systemErrors);
        failure.fault = e.fault();
        e.Attach(std::move(failure));
        first = e;
      }
    }
    try {
      Close(i);
    } catch (const Error& e) {
      if (!first) first = e;
    }
  }
  if (first) throw *first;
}

}  // namespace tavelo::textio
