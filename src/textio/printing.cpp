// Print statements: items, the fit rule, line ends, the per-byte rules of
// each channel kind, and the column.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "textio/channel_state.h"
#include "textio/channels.h"
#include "textio/errors.h"
#include "textio/pictures.h"

namespace tavelo::textio {

using host::Fault;
using host::FileSystem;
using host::Printers;

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kBs = '\b';
constexpr char kCtrlZ = '\x1a';
constexpr unsigned char kNeverOnConsole = 0xFF;
const Text kLineEnd = "\r\n";

bool Printable(char c) { return static_cast<unsigned char>(c) >= 0x20; }

// One byte to a printer: a full job handed over first, then its status,
// then the byte in a write of its own. `column` is the printer's column
// before the byte.
void SendToPrinter(FileSystem& files, Printers& printers, ChannelState& ch, int column, char byte) {
  HandOverFullJob(printers, ch, column);
  RaiseOnFault(printers.PrinterStatus(ch.handle), FaultSite::kPrinterDevice);
  std::size_t done = 0;
  const Fault f = files.WriteAt(ch.handle, 0, &byte, 1, &done);
  CountSent(ch, std::min<std::size_t>(done, 1));
  if (done == 1) ch.lastSent = byte;
  if (f != Fault::kNone || done != 1) NoteFailedWrite(printers, ch);
  RaiseOnFault(f, FaultSite::kPrinterDevice);
  if (done != 1) Raise(kDeviceIo);
}

// The printer device's byte rules: a CR is followed at once by an LF;
// after a printable byte, a full line wraps with CR LF; BS steps the column
// back. (The LF of a line end is not sent again after its CR: see LineEnd.
// An LF byte of the text is printed, also right after a CR.)
void PrinterByte(FileSystem& files, Printers& printers, ChannelState& ch, int& column, char byte) {
  SendToPrinter(files, printers, ch, column, byte);
  if (byte == kCr) {
    column = 0;
    SendToPrinter(files, printers, ch, column, kLf);
  } else if (Printable(byte)) {
    ++column;
    if (ch.width != kNoWidthLimit && column >= ch.width) {
      SendToPrinter(files, printers, ch, column, kCr);
      column = 0;
      SendToPrinter(files, printers, ch, column, kLf);
    }
  } else if (byte == kBs && column > 0) {
    --column;
  }
}

// A file's bytes collect in the transfer buffer, which is written when a
// byte arrives for it full; a character device has a buffer of one byte
// and is written byte by byte, without Ctrl-Z.
void FileByte(FileSystem& files, Printers& printers, ChannelState& ch, int& column, char byte) {
  if (ch.characterDevice && byte == kCtrlZ) return;
  if (ch.characterDevice && !ch.nullDevice) HandOverFullJob(printers, ch, column);
  if (!ch.nullDevice) {
    if (ch.pending.size() >= static_cast<std::size_t>(ch.slotLength))
      WritePending(files, printers, ch);
    ch.pending += byte;
  }
  if (byte == kCr) {
    column = 0;
  } else if (Printable(byte)) {
    ++column;
  }
  if (ch.characterDevice) WritePending(files, printers, ch);
}

// The bytes at or above blank, eight at a time: for a byte below 80h, adding
// 60h to it sets its high bit exactly when it is 20h or more; a byte from 80h
// up has its high bit already.
std::size_t CountPrintable(std::string_view bytes) {
  constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t kLift = 0x6060606060606060ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  std::size_t count = 0;
  std::size_t at = 0;
  for (; bytes.size() - at >= 8; at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    // One bit per byte moved to the byte's low end; the multiplication sums
    // the eight bytes into the top one.
    const uint64_t marks = ((((word & kLows) + kLift) | word) & kHighs) >> 7;
    count += static_cast<std::size_t>((marks * kOnes) >> 56);
  }
  for (; at < bytes.size(); ++at) count += Printable(bytes[at]) ? 1 : 0;
  return count;
}

// The column after a run of bytes: CR sets it to 0, printable bytes move it.
void MoveColumn(int& column, std::string_view bytes) {
  if (const void* cr = memrchr(bytes.data(), kCr, bytes.size())) {
    column = 0;
    bytes.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(cr) - bytes.data()) + 1);
  }
  column += static_cast<int>(CountPrintable(bytes));
}

// A run of bytes for a disk file or the null device: the buffer is written
// when a byte arrives for it full, a buffer's worth at a time. On a disk
// file what is written then is the report blocks that have ended, whole;
// only a block that fills the buffer alone is written in part. The column
// is moved unless the bytes are the last before a line end, which sets it
// to 0 whatever they hold. The null device keeps none: where its fit rule
// would end a line, nothing is written either way.
void FileBytes(FileSystem& files, Printers& printers, ChannelState& ch, int& column,
               std::string_view bytes, bool moveColumn) {
  if (ch.nullDevice) return;
  const auto size = static_cast<std::size_t>(ch.slotLength);
  while (!bytes.empty()) {
    if (ch.pending.size() >= size) {
      WritePendingFront(files, printers, ch,
                        ch.DiskFile() && ch.pendingBlockStart > 0 ? ch.pendingBlockStart
                                                                  : ch.pending.size());
    }
    const std::string_view run = bytes.substr(0, size - ch.pending.size());
    ch.pending.append(run);
    if (moveColumn) MoveColumn(column, run);
    bytes.remove_prefix(run.size());
  }
}

// The bytes of one print statement on one channel.
class Statement {
 public:
  Statement(FileSystem& files, Printers& printers, host::Terminal& terminal, ChannelState& ch,
            int& column)
      : files_(files), printers_(printers), terminal_(terminal), ch_(ch), column_(column) {}

  // The console device gets the statement in one write, also when the
  // statement is abandoned half-way.
  ~Statement() {
    if (ch_.kind == ChannelKind::kConsoleDevice && !ch_.statement.empty()) {
      terminal_.WriteConsole(ch_.statement);
      ch_.statement.clear();
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // `beforeLineEnd`: the statement's line end comes right after these
  // bytes.
  void Write(std::string_view bytes, bool beforeLineEnd = false) {
    if (ch_.copying) ch_.copy.append(bytes);
    if (ch_.kind == ChannelKind::kFile && (!ch_.characterDevice || ch_.nullDevice)) {
      FileBytes(files_, printers_, ch_, column_, bytes, !beforeLineEnd);
      return;
    }
    for (char c : bytes) Byte(c);
  }

  // An item without a picture: a line end first when it would run past the
  // width of a line already begun.
  void Fit(std::size_t length) {
    if (ch_.width != kNoWidthLimit && column_ != 0 &&
        static_cast<std::size_t>(column_) + length > static_cast<std::size_t>(ch_.width)) {
      LineEnd();
    }
  }

  // CR LF. On the printer the CR already brings its LF, and the line end's
  // own LF right after it is not sent again: a line end is exactly CR LF.
  void LineEnd() {
    if (ch_.kind == ChannelKind::kPrinterDevice) {
      if (ch_.copying) ch_.copy.append(kLineEnd);
      PrinterByte(files_, printers_, ch_, column_, kCr);
      return;
    }
    Write(kLineEnd);
  }

 private:
  void Byte(char c) {
    switch (ch_.kind) {
      case ChannelKind::kConsoleDevice:
        if (static_cast<unsigned char>(c) != kNeverOnConsole) ch_.statement += c;
        break;
      case ChannelKind::kPrinterDevice: PrinterByte(files_, printers_, ch_, column_, c); break;
      case ChannelKind::kFile: FileByte(files_, printers_, ch_, column_, c); break;
    }
  }

  FileSystem& files_;
  Printers& printers_;
  host::Terminal& terminal_;
  ChannelState& ch_;
  int& column_;
};

// An integer item: sign position, digits, one trailing blank.
Text IntegerItem(int64_t v) {
  Text digits = std::to_string(v < 0 ? -v : v);
  return (v < 0 ? "-" : " ") + digits + " ";
}

// The bytes of an item: a text as it is, a number as its text (kept in
// `scratch`).
std::string_view ItemBytes(const Item& item, Text* scratch) {
  const auto& v = item.value();
  if (const std::string_view* t = std::get_if<std::string_view>(&v)) return *t;
  if (const auto* i = std::get_if<Item::Int16>(&v)) {
    *scratch = IntegerItem(i->v);
  } else {
    *scratch = IntegerItem(std::get<Item::Int32>(v).v);
  }
  return *scratch;
}

// Selects a channel for printing: it must be open and take output.
ChannelState& PrintChannel(const ChannelTable& table, int channel) {
  ChannelState& ch = OpenChannel(table, channel);
  if (ch.mode == Mode::kInput) Raise(kBadMode);
  if (ch.kind == ChannelKind::kFile && ch.mode == Mode::kRandom) {
    Raise(kBadMode);
  }
  return ch;
}

// The column a statement moves: a printer's own, the channel's, or (on
// the console) a scratch one.
int& ColumnOf(ChannelState& ch, std::array<int, 4>& printers, int& scratch) {
  if (ch.kind == ChannelKind::kPrinterDevice) return printers[static_cast<std::size_t>(ch.port)];
  if (ch.kind == ChannelKind::kConsoleDevice) return scratch;
  return ch.column;
}

}  // namespace

void Channels::Print(int channel, std::initializer_list<Item> items, bool lineEnd) try {
  const Attempt attempt(*this, Operation::kWrite, channel);
  ChannelState& ch = PrintChannel(table_, channel);
  int console = 0;  // the console keeps no column
  int& column = ColumnOf(ch, printerColumn_, console);
  Statement s(files_, printers_, terminal_, ch, column);
  std::size_t left = items.size();
  for (const Item& item : items) {
    Text scratch;
    const std::string_view bytes = ItemBytes(item, &scratch);
    s.Fit(bytes.size());
    s.Write(bytes, lineEnd && --left == 0);
  }
  if (lineEnd) s.LineEnd();
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

void Channels::PrintUsing(int channel, const Text& picture,
                          std::initializer_list<PictureValue> values, bool lineEnd) try {
  const Attempt attempt(*this, Operation::kWrite, channel);
  ChannelState& ch = PrintChannel(table_, channel);
  const Text bytes = FormatWithPicture(picture, values);
  int console = 0;  // the console keeps no column
  int& column = ColumnOf(ch, printerColumn_, console);
  Statement s(files_, printers_, terminal_, ch, column);
  s.Write(bytes, lineEnd);
  if (lineEnd) s.LineEnd();
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

void Channels::SetWidth(int channel, int width) {
  ChannelState& ch = OpenChannel(table_, channel);
  if (width < 1 || width > kNoWidthLimit) Raise(kInvalidArgument);
  if (ch.kind != ChannelKind::kConsoleDevice) ch.width = width;
}

}  // namespace tavelo::textio
