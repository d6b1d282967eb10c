// Numbered channels and the devices and files behind them: opening, print
// statements with their line-end, fit and picture rules, line input, records,
// file length, deleting, closing. Every failure raises its error number and
// leaves the channel table as it was; the error carries what the failing
// operation was doing (textio::Failure).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <variant>

#include "host/host.h"
#include "textio/errors.h"
#include "textio/text.h"

namespace tavelo::textio {

enum class Mode : uint8_t { kInput, kOutput, kAppend, kRandom };
enum class Access : uint8_t { kDefault, kRead, kWrite, kReadWrite };
enum class Sharing : uint8_t { kDefault, kDenyNone };
// Whether an open for any mode but input creates a missing file (as opens
// for output, appending and random access do) or fails as an open for input
// would (53): the monitor never creates the base.
enum class Create : uint8_t { kIfMissing, kNever };
// What a file opened by name may be. A file shared with the BBS (deny-none
// sharing) must always be a regular file; kRegularFile asks the same of a
// file the program does not share (the state file, read at every cycle): a
// FIFO, device, socket or directory there is refused at once, without
// waiting for a writer, as error 53, the failure saying what it is.
enum class FileKind : uint8_t { kAny, kRegularFile };

// Where the data of a file read as text ends, besides its physical end: at
// its first Ctrl-Z, as in a DOS text file (a message text, the state file),
// or only at Ctrl-Z bytes that end the file (the log, whose report blocks
// hold a board's bytes, a Ctrl-Z among them).
enum class TextEnd : uint8_t { kFirstCtrlZ, kFinalCtrlZ };

constexpr int kDefaultSlotLength = 0;  // 128 for random channels
constexpr int kMaxChannel = 4;         // the console, the report, the text and the base

// One item of a print statement without a picture. A text item refers to
// the caller's bytes, which outlive the statement (a temporary lives until
// the end of the full expression that makes the print call).
class Item {
 public:
  Item(const Text& text) : value_(std::string_view(text)) {}  // NOLINT: items convert implicitly
  Item(const char* text) : value_(std::string_view(text)) {}  // NOLINT
  static Item Integer(int16_t v) { return Item(Int16{v}); }   // 16-bit integer item
  static Item Long(int32_t v) { return Item(Int32{v}); }      // 32-bit integer item

  struct Int16 {
    int16_t v;
  };
  struct Int32 {
    int32_t v;
  };
  const std::variant<std::string_view, Int16, Int32>& value() const { return value_; }

 private:
  template <class T>
  explicit Item(T v) : value_(v) {}
  std::variant<std::string_view, Int16, Int32> value_;
};

// One value under a picture: a number field takes a number, "\ \" a text.
using PictureValue = std::variant<double, Text>;

struct ChannelState;  // one open channel (channels.cpp)

class Channels {
 public:
  // The host's file system holds the files and the devices reached by name,
  // its printers seam the printer ports and the services of every device
  // written (a printer's status, a FIFO's reader, a CUPS job), and its
  // board directory the watches that prove a file unchanged; the terminal
  // takes the console channel's print statements; a stop signal ends a
  // long read.
  explicit Channels(const host::Host& host);
  ~Channels();  // releases the handles; does not write pending output
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  void Open(const Text& name, int channel, Mode mode, Access access = Access::kDefault,
            Sharing sharing = Sharing::kDefault, int slotLength = kDefaultSlotLength,
            Create create = Create::kIfMissing, FileKind kind = FileKind::kAny);
  void SetWidth(int channel, int width);
  bool IsOpen(int channel) const;
  // Open for output or appending (a channel print statements can use).
  bool IsOpenForOutput(int channel) const;

  // Print statements. Each call is one whole statement: select the channel
  // (52 not open, 54 an input channel), write the items, then a line end when
  // lineEnd is set, else leave the line open.
  void Print(int channel, std::initializer_list<Item> items, bool lineEnd = false);
  void Print(int channel, const Item& item, bool lineEnd = false) {
    Print(channel, {item}, lineEnd);
  }
  // The empty statement: just a line end.
  void PrintLine(int channel) { Print(channel, {}, true); }
  // Values under a picture ("######", "#####", "\     \" ...); the picture
  // starts again when its fields run out. No fit rule, no trailing blank.
  void PrintUsing(int channel, const Text& picture, std::initializer_list<PictureValue> values,
                  bool lineEnd = false);

  // Line input and the end-of-file test (input channels).
  Text ReadLine(int channel);
  bool AtEnd(int channel);
  // Where the text of an input channel ends; kFirstCtrlZ from its open,
  // given before its first read. A device's input always ends at its first
  // Ctrl-Z (it has no end of its own to compare with). 52 not open, 54 not
  // an input channel.
  void SetTextEnd(int channel, TextEnd end);

  // Records (random channels): record numbers from 1, slot length S, a
  // buffer of at most S bytes. Past the end reads as zeros.
  void GetRecord(int channel, int32_t record, uint8_t* buffer, int length);
  // Writes `length` bytes at byte `offset` of record `record`'s slot and
  // nothing else of it: the one field a command changes in a record that
  // another program may be changing meanwhile. A channel that is not
  // random is 54, a record number below 1 is 63, a negative offset or
  // length is 5, an end past the slot's 59; a failed write leaves the slot
  // as it was, a write past the end extends the file, and the current
  // record becomes `record`. Only these bytes are tested for other
  // processes' locks.
  void PutRecordBytes(int channel, int32_t record, int offset, const uint8_t* bytes, int length);
  // `count` consecutive records from `first` up in one transfer: the first
  // `length` bytes of each, record first + j at buffer + j * length. The
  // rules of GetRecord hold for each record (past the end reads as zeros;
  // a failed read leaves the buffer alone), and afterwards the channel
  // stands as if the records had been read one by one from the last down to
  // the first. A count of 0 reads nothing; a negative count is error 5.
  void GetRecords(int channel, int32_t first, int32_t count, uint8_t* buffer, int length);

  // Change watch on the file of an open channel (see host::Host): a
  // watch set now; whether the file open on `channel` is the watched file,
  // unchanged since; and the end of a watch. Devices are never watched.
  host::Watch WatchFile(int channel);
  bool Unchanged(int channel, host::Watch watch);
  void EndWatch(host::Watch watch);
  // A file kept open on `channel` in place of opening `name` on it anew:
  // true when the channel is open on a file by that name with nothing
  // pending, and the host proves that the name still reaches that file;
  // then the test for other processes' locks that an open makes is made
  // too, and a conflicting lock raises what the open would raise. False
  // (nothing raised) when the caller must close the channel and open it
  // again.
  bool StillOpenAs(int channel, const Text& name);
  // The identity of the file open on `channel` and how many names it has
  // (hard links): false for a device, or when the host cannot tell.
  bool IdentifyFile(int channel, host::FileId* id, int* names);
  // True when both channels are open on one file (the same identity, by
  // whatever names they were opened): false for a device. Costs no call of
  // the host once each channel's identity is known.
  bool SameFile(int channel, int other);
  // Size of the file in bytes; pending output is written first.
  int64_t LengthOf(int channel);

  // Deletes every normal file that matches the name ("*" and "?" allowed).
  void Delete(const Text& name);

  // The end of a report block: the output a file channel holds goes to the
  // system in one write (a block longer than 64 KiB went out in writes of
  // 64 KiB as it grew), so that another writer's appends fall between whole
  // blocks. Output to a disk file is otherwise kept until this call, a
  // commit, a length, or a close.
  void EndBlock(int channel);
  // A report block cut off by a failure: its output is dropped, so that the
  // file gets whole blocks only. What a device took stays taken (a CUPS
  // queue's job under way gives it back); what part of the block already
  // reached a file is cut off it again. A channel that
  // is not open, or holds no unfinished block, is passed over.
  void DropBlock(int channel);
  // A copy of one report block, for a program told of it: from this call
  // on, the bytes the channel's print statements give (before a printer's
  // own line rules) are kept, until the EndBlock that ends the block;
  // TakeBlockCopy then gives them once (an empty text when no block was
  // copied to its end). A DropBlock or a close drops the copy. 52 not
  // open. `kFileFirst`: a program started at the end of the block may read
  // the file, so the block is written out at its EndBlock; `kCopyOnly`: the
  // block goes out with the others of its cycle.
  enum class BlockCopy { kFileFirst, kCopyOnly };
  void BeginBlockCopy(int channel, BlockCopy use);
  Text TakeBlockCopy(int channel);
  // The report blocks of a device (a printer spooler on a FIFO) that its
  // reader did not take whole before it went away, counted when a write or
  // the commit's wait for the reader failed; the count is reset.
  int TakeLostBlocks(int channel);

  // Writes the channel's pending output and syncs the file to the disk (a
  // file with nothing written since its last sync needs none). On a device
  // that is a FIFO, waits until its reader has taken every byte; a reader
  // that goes away first is a device fault (25). A printer on a CUPS queue
  // hands the job of the blocks since the last commit to the server here;
  // a job it does not accept raises the queue's error (68, 24, 27, 25) and
  // counts all of them as lost.
  void Commit(int channel);
  // Replaces a file's contents atomically. Fails as deleting it would when
  // the file is missing (53), unless mustExist is false (then a missing
  // file is made); the file keeps its spelling. With `like`, the file
  // written takes the owner and permissions of the file of that name (the
  // model of the host's ReplaceFile).
  void ReplaceFile(const Text& name, const Text& contents, bool mustExist = true,
                   const Text& like = Text());
  // Raises what ReplaceFile(name, ...) would raise now, changing nothing
  // (the host's CheckReplace: links, a read-only file, a read-only file
  // system, no room for the rewrite), the failure kept as the replace's.
  void CheckReplace(const Text& name);

  void Close(int channel);  // a channel that is not open is passed over
  // Closes every channel, writing pending output and syncing every file
  // written; the first failure is raised once all are closed.
  void CloseAllAndFlush();

 private:
  // Set at the start of a public operation, whose body is a function-try-
  // block: when the operation ends by an exception, the Attempt builds the
  // operation's failure, and the handler at the operation's end gives it to
  // the error that leaves (GiveFailure). It costs next to nothing when the
  // operation succeeds: it holds a pointer to the name (the one given, else
  // the channel's), and builds the failure (the name copied) only when the
  // operation fails. The name must outlive the Attempt: an operation that
  // frees its channel keeps the channel's state until then.
  class Attempt {
   public:
    Attempt(Channels& channels, Operation operation, int channel, const Text* name = nullptr);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

   private:
    Channels& channels_;
    const Text* name_;
    uint64_t systemErrors_;
    int uncaught_;
    int channel_;
    Operation operation_;
  };
  // `failure` with the system's code and the host's finding when the host
  // has recorded them since `systemErrors`.
  Failure FailureSince(Failure failure, uint64_t systemErrors) const;
  // The handler at the end of an operation: the error leaving it takes the
  // failure its Attempt built, with the host's fault the error carries,
  // unless an operation it called gave it one already.
  void GiveFailure(Error& error) noexcept;

  // The failure of the operation ending by an exception, from its Attempt
  // to its handler: empty at any other time.
  Failure failed_;

  host::FileSystem& files_;
  host::BoardDirectory& board_;
  host::Printers& printers_;
  host::Terminal& terminal_;
  host::StopSignals& stop_;
  std::array<std::unique_ptr<ChannelState>, kMaxChannel + 1> table_;
  std::array<int, 4> printerColumn_{};  // the column of each printer, by port 1 to 3
};

}  // namespace tavelo::textio
