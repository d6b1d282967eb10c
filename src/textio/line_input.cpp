// Line input and the end-of-file test on input channels. A file is read in
// transfers of up to 64 KiB (a usual text file in one); the end of data is
// the physical end or the first Ctrl-Z, and nothing after a Ctrl-Z counts,
// unless the channel's text ends only at the Ctrl-Z bytes that end the file
// (the log): there a Ctrl-Z that other bytes follow is a byte of the line.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "textio/channel_state.h"
#include "textio/channels.h"
#include "textio/errors.h"

namespace tavelo::textio {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';
constexpr char kCtrlZ = '\x1a';
// A read that has gone this far into a file (a line of millions of NULs,
// which line input drops) stops between two transfers when the program is
// asked to stop; a usual file is read to its end.
constexpr int64_t kStoppableFrom = 1 << 20;

// How much one transfer from a file asks for: the first one the whole
// file as its open saw it and one byte more (so that a usual text file is
// one transfer, which comes back short at its end), at least the buffer's
// size and at most 64 KiB; the later ones 64 KiB. A device gets the
// buffer's size.
std::size_t TransferSize(host::FileSystem& files, ChannelState& ch) {
  constexpr int64_t kLargest = int64_t{64} * 1024;
  const auto least = static_cast<int64_t>(ch.slotLength);
  if (ch.characterDevice) return static_cast<std::size_t>(least);
  int64_t length = kLargest;
  if (ch.readPosition == 0 && files.Length(ch.handle, &length) == host::Fault::kNone) {
    length = length + 1;
  } else {
    length = kLargest;
  }
  return static_cast<std::size_t>(std::clamp(length, least, std::max(least, kLargest)));
}

// The file position of the byte at index `i` of the current transfer.
int64_t PositionOf(const ChannelState& ch, std::size_t i) {
  return ch.readPosition - static_cast<int64_t>(ch.input.size() - i);
}

// Whether the Ctrl-Z at the read position ends the channel's data: the
// first one always does in a DOS text file and on a device; where only the
// Ctrl-Z bytes that end the file count, it does when no other byte follows
// it up to the file's physical end. The bytes past the transfer are looked
// at without being taken (they are read again as the lines come to them).
bool CtrlZEndsData(host::FileSystem& files, host::StopSignals& stop, ChannelState& ch) {
  if (!ch.onlyFinalCtrlZ || ch.characterDevice) return true;
  if (PositionOf(ch, ch.inputPosition) < ch.ctrlZKeptBefore) return false;
  for (std::size_t i = ch.inputPosition + 1; i < ch.input.size(); ++i) {
    if (ch.input[i] != kCtrlZ) {
      ch.ctrlZKeptBefore = PositionOf(ch, i);
      return false;
    }
  }
  if (ch.shortTransfer) return true;
  constexpr std::size_t kLook = std::size_t{64} * 1024;
  std::string look(kLook, '\0');
  for (int64_t at = ch.readPosition;;) {
    if (at >= kStoppableFrom && stop.StopRequested()) {
      RaiseOnFault(host::Fault::kIo, ch.TransferSite());
    }
    std::size_t done = 0;
    RaiseOnFault(files.ReadAt(ch.handle, at, look.data(), look.size(), &done), ch.TransferSite());
    done = std::min(done, look.size());
    const std::size_t other = std::string_view(look.data(), done).find_first_not_of(kCtrlZ);
    if (other != std::string_view::npos) {
      ch.ctrlZKeptBefore = at + static_cast<int64_t>(other);
      return false;
    }
    // A read that came back short met the end of the file.
    if (done < look.size()) return true;
    at += static_cast<int64_t>(done);
  }
}

// The next byte without taking it; false at the end of data.
bool Peek(host::FileSystem& files, host::StopSignals& stop, ChannelState& ch, char* byte) {
  if (ch.endOfData) return false;
  if (ch.inputPosition == ch.input.size()) {
    // A transfer that came back short met the end of the file: asking again
    // would only be told so once more.
    if (ch.shortTransfer) {
      ch.endOfData = true;
      return false;
    }
    if (ch.readPosition >= kStoppableFrom && stop.StopRequested()) {
      RaiseOnFault(host::Fault::kIo, ch.TransferSite());
    }
    const std::size_t asked = TransferSize(files, ch);
    ch.input.resize(asked);
    ch.inputPosition = 0;
    std::size_t done = 0;
    const host::Fault f =
        files.ReadAt(ch.handle, ch.readPosition, ch.input.data(), ch.input.size(), &done);
    ch.input.resize(f == host::Fault::kNone ? std::min(done, ch.input.size()) : 0);
    RaiseOnFault(f, ch.TransferSite());
    ch.readPosition += static_cast<int64_t>(ch.input.size());
    ch.shortTransfer = !ch.characterDevice && ch.input.size() < asked;
    if (ch.input.empty()) {
      ch.endOfData = true;
      return false;
    }
  }
  if (ch.input[ch.inputPosition] == kCtrlZ && CtrlZEndsData(files, stop, ch)) {
    ch.endOfData = true;
    return false;
  }
  *byte = ch.input[ch.inputPosition];
  return true;
}

ChannelState& InputChannel(const ChannelTable& table, int channel) {
  ChannelState& ch = OpenChannel(table, channel);
  if (ch.mode == Mode::kOutput || ch.mode == Mode::kAppend) Raise(kInputPastEnd);
  if (ch.mode != Mode::kInput || ch.kind != ChannelKind::kFile) Raise(kBadMode);
  return ch;
}

// Bytes a line takes as they are, with no rule of their own.
bool Plain(char c) {
  // All four lie at or below Ctrl-Z: most bytes are told by one comparison.
  return static_cast<unsigned char>(c) > static_cast<unsigned char>(kCtrlZ) ||
         (c != kCr && c != kLf && c != kNul && c != kCtrlZ);
}

// The end of the run of plain bytes from `from` in bytes[0, size): eight
// bytes at a time while none of them lies at or below Ctrl-Z, then byte by
// byte.
std::size_t PlainRunEnd(const char* bytes, std::size_t from, std::size_t size) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  constexpr uint64_t kBelow = kOnes * (static_cast<unsigned char>(kCtrlZ) + 1);
  std::size_t at = from;
  while (size - at >= 8) {
    uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    // Non-zero exactly when some byte of the word is below Ctrl-Z + 1.
    if (((word - kBelow) & ~word & kHighs) != 0) break;
    at += 8;
  }
  while (at < size && Plain(bytes[at])) ++at;
  return at;
}

// Reads one line from where the channel stands. A line longer than the
// longest text is read in pieces: a read that has the longest text stops
// there and the next read goes on with the rest of the line. Every byte is
// looked at a bounded number of times, so a long line costs what as many
// bytes in short lines cost.
Text ReadLineAt(host::FileSystem& files, host::StopSignals& stop, ChannelState& ch) {
  char byte = 0;
  if (!Peek(files, stop, ch, &byte)) Raise(kInputPastEnd);
  // The usual line of a file at once: plain bytes and CR LF, all in this
  // transfer. The run is looked for no further than the longest text and
  // its line end.
  const std::size_t first = ch.inputPosition;
  const std::size_t plainEnd =
      PlainRunEnd(ch.input.data(), first, std::min(ch.input.size(), first + kMaxTextLength + 1));
  if (!ch.characterDevice && plainEnd + 1 < ch.input.size() && ch.input[plainEnd] == kCr &&
      ch.input[plainEnd + 1] == kLf && plainEnd - first <= kMaxTextLength) {
    ch.inputPosition = plainEnd + 2;
    return Text(ch.input, first, plainEnd - first);
  }
  Text line;
  // The last byte kept was an LF that did not follow a CR (also at the end
  // of the piece before this one).
  bool afterBareLf = ch.pieceAfterBareLf;
  ch.pieceAfterBareLf = false;
  while (Peek(files, stop, ch, &byte)) {
    // A run of plain bytes of this transfer at once, as far as the piece
    // has room for.
    const std::size_t from = ch.inputPosition;
    const std::size_t room = kMaxTextLength - line.size();
    const std::size_t to =
        PlainRunEnd(ch.input.data(), from, std::min(ch.input.size(), from + room));
    if (to > from) {
      line.append(ch.input, from, to - from);
      ch.inputPosition = to;
      afterBareLf = false;
      continue;
    }
    if (byte == kNul) {
      ++ch.inputPosition;
      continue;
    }
    if (byte == kCr && !afterBareLf) {
      ++ch.inputPosition;
      // On a file an LF after the CR belongs to the line end; any other
      // byte stays for the next read.
      if (!ch.characterDevice && Peek(files, stop, ch, &byte) && byte == kLf) ++ch.inputPosition;
      return line;
    }
    if (line.size() == kMaxTextLength) {
      // The byte stays for the next read, which goes on with the line.
      ch.pieceAfterBareLf = afterBareLf;
      return line;
    }
    ++ch.inputPosition;
    line += byte;
    afterBareLf = byte == kLf;
  }
  return line;
}

}  // namespace

Text Channels::ReadLine(int channel) try {
  const Attempt attempt(*this, Operation::kRead, channel);
  ChannelState& ch = InputChannel(table_, channel);
  // A read that fails leaves a file's channel where the line began, so the
  // next read starts with the same line.
  const int64_t lineStart =
      ch.readPosition - static_cast<int64_t>(ch.input.size() - ch.inputPosition);
  const bool pieceAfterBareLf = ch.pieceAfterBareLf;
  try {
    return ReadLineAt(files_, stop_, ch);
  } catch (const Error&) {
    ch.pieceAfterBareLf = pieceAfterBareLf;
    if (!ch.characterDevice) {
      ch.input.clear();
      ch.inputPosition = 0;
      ch.readPosition = lineStart;
      ch.endOfData = false;
      ch.shortTransfer = false;
    }
    throw;
  }
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

void Channels::SetTextEnd(int channel, TextEnd end) {
  ChannelState& ch = OpenChannel(table_, channel);
  if (ch.mode != Mode::kInput || ch.kind != ChannelKind::kFile) Raise(kBadMode);
  ch.onlyFinalCtrlZ = end == TextEnd::kFinalCtrlZ;
}

bool Channels::AtEnd(int channel) try {
  const Attempt attempt(*this, Operation::kRead, channel);
  ChannelState& ch = OpenChannel(table_, channel);
  if (ch.mode == Mode::kOutput || ch.mode == Mode::kAppend) Raise(kBadMode);
  if (ch.mode == Mode::kRandom) return !ch.fullRecord;
  if (ch.kind != ChannelKind::kFile) Raise(kBadMode);
  char byte = 0;
  return !Peek(files_, stop_, ch, &byte);
} catch (Error& e) {
  GiveFailure(e);
  throw;
}

}  // namespace tavelo::textio
