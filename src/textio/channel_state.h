// One open channel, and the byte-level work the channel operations share.
// Internal to the channel layer (channels.cpp, printing.cpp, line_input.cpp,
// records.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/printers.h"
#include "textio/channels.h"
#include "textio/fault_numbers.h"

namespace tavelo::textio {

constexpr int kTransferSize = 512;  // sequential transfer buffer
// Output to a disk file is kept until a commit (or a length, a close) and
// handed to the system in writes of whole report blocks of at most this
// size together; a block longer than that goes in writes of this size as
// it grows.
constexpr int kBlockWriteSize = 64 * 1024;
constexpr int kDefaultRandomSlot = 128;
constexpr int kNoWidthLimit = 255;

enum class ChannelKind : uint8_t {
  kConsoleDevice,  // "CONS:": one host console write per statement
  kPrinterDevice,  // "LPT1:" ...: byte by byte with the printer's line rules
  kFile,           // everything reached through a file name, devices among them
};

struct ChannelState {
  ChannelKind kind = ChannelKind::kFile;
  Mode mode = Mode::kOutput;
  int slotLength = kTransferSize;  // random: bytes per slot; sequential: buffer size
  int width = kNoWidthLimit;
  int column = 0;  // files; printers keep theirs per port
  int port = 0;    // printers: 1 to 3
  host::Handle handle = -1;
  bool characterDevice = false;
  bool nullDevice = false;   // writes vanish without a host call
  bool printerFile = false;  // "PRN": the printer's status is asked before each byte
  std::string name;
  // The file's identity, asked of the host the first time it is needed
  // (a file keeps its identity while it is open).
  bool idAsked = false;
  bool hasId = false;
  host::FileId id;

  // Output: bytes not yet written, and where they go.
  std::string pending;
  int64_t writePosition = 0;
  bool cutAtFirstWrite = false;  // output mode: the file is cut to 0 at its first write
  bool cutAtCtrlZ = false;       // append: a final Ctrl-Z is cut off before the first write
  bool written = false;          // a write reached the file (close-all syncs it)
  bool unsynced = false;         // a write reached the file since its last sync
  // A disk file: the bytes in the file after the end of the last report
  // block that reached it whole (of a block longer than a write, written
  // in part).
  int64_t blockWritten = 0;
  // A disk file: where in `pending` each report block ended since the
  // last write (ascending), and where the block under way begins there.
  std::vector<std::size_t> pendingEnds;
  std::size_t pendingBlockStart = 0;

  // Devices (a printer spooler on a FIFO): the bytes handed to the device,
  // the count at the end of each report block since the last commit, and
  // the blocks a reader that went away did not take whole (on a disk file:
  // the blocks a failed or short write did not put into the file whole).
  int64_t sent = 0;
  std::vector<int64_t> blockEnds;
  bool drainDue = false;  // bytes went out since the last wait for the reader
  int lostBlocks = 0;
  // Where the report block under way began (the count of bytes sent, and
  // the column there): a device that keeps its output for a job (a CUPS
  // queue) gives a block cut off back from that point; on a disk file the
  // column is set back there when the block is dropped.
  int64_t blockStart = 0;
  int blockStartColumn = 0;
  // A device that keeps its output as jobs (a CUPS queue): the most bytes
  // one job holds (0: no limit), where the job under way began (a count of
  // bytes sent), and the last byte sent (a block longer than a job is cut
  // at a line end).
  int64_t jobLimit = 0;
  int64_t jobStart = 0;
  char lastSent = 0;

  // Input: the current transfer and the file position of the next one.
  std::string input;
  std::size_t inputPosition = 0;
  int64_t readPosition = 0;
  bool endOfData = false;       // physical end or the Ctrl-Z that ends the text was reached
  bool onlyFinalCtrlZ = false;  // TextEnd::kFinalCtrlZ: only Ctrl-Z bytes that end the file end it
  // With onlyFinalCtrlZ: the file position below which every Ctrl-Z is
  // known to have other bytes after it (so a run of them is looked past
  // once, not once per byte).
  int64_t ctrlZKeptBefore = 0;
  bool shortTransfer = false;     // the last transfer from a file stopped at its end
  bool pieceAfterBareLf = false;  // the last line read was cut at the longest text after a bare LF

  // Random: the end-of-data flag (set after a full record read) and the
  // last record read or written.
  bool fullRecord = true;
  int32_t currentRecord = 0;
  std::vector<uint8_t> scratch;  // one transfer: a failed read leaves the caller's buffer alone

  // A copy of the report block under way, as its print statements gave it
  // (Channels::BeginBlockCopy): kept while `copying`, whole once its
  // EndBlock came (`copyEnded`).
  bool copying = false;
  bool copyEnded = false;
  bool copyFileFirst = false;  // the copied block is written out at its end
  std::string copy;

  // Console device: the bytes of the statement under way.
  std::string statement;

  // A regular file on the disk: its output waits for whole blocks.
  bool DiskFile() const { return kind == ChannelKind::kFile && !characterDevice && !nullDevice; }

  FaultSite TransferSite() const {
    if (kind == ChannelKind::kPrinterDevice) return FaultSite::kPrinterDevice;
    return characterDevice ? FaultSite::kDeviceTransfer : FaultSite::kFileTransfer;
  }
};

// The identity of the channel's file; nullptr for a device or when the
// host cannot tell.
const host::FileId* FileIdOf(host::FileSystem& files, ChannelState& ch);

// A device's bytes handed on: counted, for the wait for a FIFO's reader.
void CountSent(ChannelState& ch, std::size_t bytes);
// A device that failed or whose reader went away with `unread` bytes not
// taken (a CUPS queue that did not accept the job: all of it): the blocks
// ended since the last commit that the reader did not take whole are
// counted as lost (Channels::TakeLostBlocks).
void NoteLoss(ChannelState& ch, int64_t unread);
// A device's write failed: the blocks it did not take are counted as lost
// (NoteLoss), and what it keeps of them for a job is given back, so that
// they do not print with a later job (the next cycle reports them again).
void NoteFailedWrite(host::Printers& printers, ChannelState& ch);

// Before the next byte to a device that keeps its output as jobs: a job
// that has reached the device's limit is handed over. When the job holds
// whole blocks before the one under way, those go and that block begins
// the next job; a block that alone fills a job goes on over several, cut
// at a line end (or a buffer's worth past the limit where no line ends).
// `column` is the device's column before the byte. A job not accepted
// raises the device's error, its blocks counted as lost.
void HandOverFullJob(host::Printers& printers, ChannelState& ch, int column);

// Writes the channel's pending output (cutting an output file to 0 first
// when that is still due). Raises the mapped error. On a device, bytes not
// written stay pending. On a disk file a failed or short write counts the
// report blocks it did not write whole as lost (TakeLostBlocks), cuts what
// reached the file of the first of them off it again, and drops the rest
// of what was pending: the file holds whole blocks only, and the next
// cycle reports the lost ones again.
void WritePending(host::FileSystem& files, host::Printers& printers, ChannelState& ch);
// The same for the first `count` bytes pending (on a disk file, the report
// blocks that have ended).
void WritePendingFront(host::FileSystem& files, host::Printers& printers, ChannelState& ch,
                       std::size_t count);

}  // namespace tavelo::textio

namespace tavelo::textio {

using ChannelTable = std::array<std::unique_ptr<ChannelState>, kMaxChannel + 1>;

// The open channel of that number; 52 when the number is outside 1 to 255
// or the channel is not open.
ChannelState& OpenChannel(const ChannelTable& table, int channel);

}  // namespace tavelo::textio
