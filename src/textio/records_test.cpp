/*
 * Exercises record reads and writes, commits, watches, file lengths, deletes and replaces through
 * the channel layer, chiefly against an in-memory host. Tests put files into that host, act
 * through the channels, then compare the error raised and the whole file contents, so a stray byte
 * or a changed length shows up. Faults and locks are planted on the host just before the call that
 * should meet them. Tables of rows run against one shared fixture, so in several of them a later
 * row relies on what earlier rows left behind. One length test uses the real Linux host and a
 * sparse temporary file instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "host/linux/host.h"
#include "support/channels_fixture.h"

namespace tavelo::textio {
namespace {

using host::Fault;
using host::Service;

// The record is 41 bytes shorter than its slot, so a transfer that strays past the record, or that
// steps by record length instead of slot length, changes what the tests compare.
constexpr int kSlot = 512;
constexpr int kRecord = 471;

// A file of 1100 bytes, each byte its position modulo 251.
std::string Numbered(std::size_t n) {
  std::string s(n, '\0');
  // 251 does not divide the slot length, so neighbouring slots differ: slot 1 starts with byte 0,
  // slot 2 with 512 % 251 = 10 and slot 3 with 1024 % 251 = 20. A read from the wrong slot cannot
  // pass for the right one.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Opens a 1100-byte file as channel 4 with 512-byte slots: slots 1 and 2 are full and slot 3 holds
// only 76 bytes. The tests build it as a local object, so each one starts from a fresh host and
// file. The open spells the name in lower case, which relies on the host matching names without
// regard to case.
struct RecordsTest : ChannelsTest {
  RecordsTest() {
    host.SetFile("MAIL.MB", Numbered(1100));
    channels.Open("mail.mb", 4, Mode::kRandom, Access::kReadWrite, Sharing::kDenyNone, kSlot);
  }
  std::string Get(int32_t record, int length = kRecord) {
    // The filler 0xEE is neither file data by default nor the zero padding of a short read, so
    // bytes that GetRecord failed to set would stand out in the result.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(length), 0xEE);
    channels.GetRecord(4, record, buffer.data(), length);
    return std::string(buffer.begin(), buffer.end());
  }
};

// Record 3 has 1100 - 1024 = 76 bytes in the file, so the read pads it with 471 - 76 = 395 zeros.
// Record 10 would start at byte 4608, beyond the end, and comes back as zeros without an error.
TEST(Records, GetPastAndAcrossTheEnd) {
  RecordsTest t;
  const std::string file = Numbered(1100);
  // Before the first read the channel does not count as at its end, even though no record has been
  // read in full yet.
  EXPECT_FALSE(t.channels.AtEnd(4));
  struct Row {
    int32_t record;
    std::string want;
    bool atEnd;
  } rows[] = {
      {.record = 2, .want = file.substr(512, kRecord), .atEnd = false},
      {.record = 3, .want = file.substr(1024) + std::string(395, '\0'), .atEnd = true},
      {.record = 1, .want = file.substr(0, kRecord), .atEnd = false},
      {.record = 10, .want = std::string(kRecord, '\0'), .atEnd = true},
  };
  // The order of the rows matters: the full read of record 1 follows the short read of record 3
  // and must clear the end state again.
  for (const Row& r : rows) {
    EXPECT_EQ(t.Get(r.record), r.want) << r.record;
    EXPECT_EQ(t.channels.AtEnd(4), r.atEnd) << r.record;
  }
  EXPECT_EQ(t.host.File("MAIL.MB"), file);
}

TEST(Records, PutLeavesTheRestOfTheSlotAndExtendsTheFile) {
  RecordsTest t;
  const std::string file = Numbered(1100);
  const std::string record(kRecord, 'R');
  t.channels.PutRecordBytes(4, 3, 0, reinterpret_cast<const uint8_t*>(record.data()), kRecord);
  // Writing a record does not pad its slot: the file ends at 1024 + 471 = 1495, not at the slot
  // boundary 1536.
  EXPECT_EQ(t.host.File("MAIL.MB"), file.substr(0, 1024) + record);
  EXPECT_EQ(t.channels.LengthOf(4), 1495);
  // A 9-byte header into slot 1: the other 503 bytes are untouched.
  t.channels.PutRecordBytes(4, 1, 0, reinterpret_cast<const uint8_t*>("HEADER123"), 9);
  // 600 bytes reach past slot 1 into slot 2, so this compares the rest of the written slot and the
  // start of the next one.
  EXPECT_EQ(t.host.File("MAIL.MB")->substr(0, 600), "HEADER123" + file.substr(9, 591));
  // Past the end: the gap reads as zeros.
  t.channels.PutRecordBytes(4, 5, 0, reinterpret_cast<const uint8_t*>("Z"), 1);
  // Record 5 starts at 4 * 512 = 2048, so one byte there makes the file 2049 bytes long. Record 4,
  // from 1536 on, lies wholly in the gap.
  EXPECT_EQ(t.host.File("MAIL.MB")->size(), 2049u);
  EXPECT_EQ(t.Get(4), std::string(kRecord, '\0'));
}

// Reads and writes get their position from the same check, so one table serves both and each row
// must give the same error either way.
TEST(Records, Refusals) {
  RecordsTest t;
  t.host.SetFile("TEXT", "line\r\n");
  t.channels.Open("TEXT", 3, Mode::kInput);
  // One byte more than a slot, so the row with the overlong length still describes a buffer that
  // really exists.
  uint8_t buffer[kSlot + 1] = {};
  struct Row {
    const char* name;
    int channel;
    int32_t record;
    int length;
    int error;
  } rows[] = {
      {.name = "record 0", .channel = 4, .record = 0, .length = kRecord, .error = kBadRecordNumber},
      {.name = "record -1",
       .channel = 4,
       .record = -1,
       .length = kRecord,
       .error = kBadRecordNumber},
      {.name = "buffer longer than the slot",
       .channel = 4,
       .record = 1,
       .length = kSlot + 1,
       .error = kBadRecordLength},
      {.name = "whole slot", .channel = 4, .record = 1, .length = kSlot, .error = 0},
      {.name = "not random", .channel = 3, .record = 1, .length = 9, .error = kBadMode},
      {.name = "not open", .channel = 5, .record = 1, .length = 9, .error = kBadChannel},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ErrorOf([&] { t.channels.GetRecord(r.channel, r.record, buffer, r.length); }),
              r.error)
        << r.name;
    // In the accepted row the read has just filled the buffer from record 1, so this write puts
    // the same bytes back. An expected error of 0 means that nothing was raised.
    EXPECT_EQ(ErrorOf([&] { t.channels.PutRecordBytes(r.channel, r.record, 0, buffer, r.length); }),
              r.error)
        << r.name;
  }
}

// A write of some bytes inside a slot: those bytes, at that offset of the
// slot, and nothing before or after them.
struct PutBytesCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and made only
  // of letters and digits.
  const char* name;
  int32_t record;
  // Counted from 0 within the slot, while records count from 1: record 2, offset 9 is file byte
  // 512 + 9 = 521.
  int offset;
  std::string bytes;
  std::string after;  // the 1100-byte file afterwards
};

std::vector<PutBytesCase> PutBytesCases() {
  const std::string file = Numbered(1100);
  // Builds the expected file independently of the channel code. For one byte at 1104 it first
  // grows the 1100 bytes to 1105 with zeros, then overwrites the last one, leaving 1100 to 1103 as
  // the zero gap.
  const auto with = [&](std::size_t at, const std::string& bytes) {
    std::string changed = file;
    if (changed.size() < at + bytes.size()) changed.resize(at + bytes.size(), '\0');
    return changed.replace(at, bytes.size(), bytes);
  };
  // Zero bytes are built with a count because the literal "\0" would convert to an empty string.
  // The last row sits on the limit: offset 512 plus length 0 does not exceed the slot, so it is
  // accepted and writes nothing.
  return {
      {.name = "StatusByteOfRecord2",
       .record = 2,
       .offset = 9,
       .bytes = std::string(1, '\0'),
       .after = with(521, std::string(1, '\0'))},
      {.name = "CounterOfTheHeader",
       .record = 1,
       .offset = 7,
       .bytes = "\xff\x7f",
       .after = with(7, "\xff\x7f")},
      {.name = "LastBytesOfASlot",
       .record = 1,
       .offset = 510,
       .bytes = "ZZ",
       .after = with(510, "ZZ")},
      // Inside the short last slot: the file keeps its length.
      {.name = "InsideTheShortLastSlot",
       .record = 3,
       .offset = 9,
       .bytes = std::string(1, '\0'),
       .after = with(1033, std::string(1, '\0'))},
      {.name = "EndingAtTheFilesEnd",
       .record = 3,
       .offset = 74,
       .bytes = "EE",
       .after = with(1098, "EE")},
      // Past the end the file grows to the bytes' end; the gap reads as zeros.
      {.name = "PastTheEnd", .record = 3, .offset = 80, .bytes = "P", .after = with(1104, "P")},
      {.name = "NoBytes", .record = 2, .offset = 512, .bytes = "", .after = file},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PutBytesCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const PutBytesCase& c, std::ostream* os) { *os << c.name; }

// Carries only the parameter; the host, file and channel come from the RecordsTest made in the
// test body.
class PutRecordBytesTest : public ::testing::TestWithParam<PutBytesCase> {};

TEST_P(PutRecordBytesTest, WritesOnlyThoseBytes) {
  const PutBytesCase& c = GetParam();
  RecordsTest t;
  t.channels.PutRecordBytes(4, c.record, c.offset, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                            static_cast<int>(c.bytes.size()));
  // Comparing the whole file covers the bytes before the write, those after it and the file's
  // length at once.
  EXPECT_EQ(t.host.File("MAIL.MB"), c.after);
}

// The generator names each case after its row; otherwise GoogleTest would number them, and moving
// a row would rename tests.
INSTANTIATE_TEST_SUITE_P(Fields, PutRecordBytesTest, ::testing::ValuesIn(PutBytesCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The refusals of the record transfers, and the bytes' end past the slot's.
TEST(Records, PutBytesRefusalsAndFailuresChangeNothing) {
  RecordsTest t;
  t.host.SetFile("TEXT", "line\r\n");
  t.channels.Open("TEXT", 3, Mode::kInput);
  const uint8_t bytes[2] = {'A', 'B'};
  struct Row {
    const char* name;
    int channel;
    int32_t record;
    int offset;
    int length;
    int error;
  } rows[] = {
      {.name = "record 0",
       .channel = 4,
       .record = 0,
       .offset = 9,
       .length = 1,
       .error = kBadRecordNumber},
      {.name = "negative offset",
       .channel = 4,
       .record = 2,
       .offset = -1,
       .length = 1,
       .error = kInvalidArgument},
      {.name = "negative length",
       .channel = 4,
       .record = 2,
       .offset = 9,
       .length = -1,
       .error = kInvalidArgument},
      {.name = "one byte past the slot",
       .channel = 4,
       .record = 2,
       .offset = 511,
       .length = 2,
       .error = kBadRecordLength},
      {.name = "offset past the slot",
       .channel = 4,
       .record = 2,
       .offset = 513,
       .length = 0,
       .error = kBadRecordLength},
      {.name = "largest offset",
       .channel = 4,
       .record = 2,
       .offset = 2147483647,
       .length = 2,
       .error = kBadRecordLength},
      {.name = "not random",
       .channel = 3,
       .record = 1,
       .offset = 0,
       .length = 1,
       .error = kBadMode},
      {.name = "not open",
       .channel = 5,
       .record = 1,
       .offset = 0,
       .length = 1,
       .error = kBadChannel},
  };
  // The limit is offset plus length against 512: 511 + 2 = 513 is refused, and so is 513 + 0,
  // although it would write nothing. With the largest offset the sum is 2147483649, which only the
  // 64-bit addition in the check holds without overflow.
  for (const Row& r : rows) {
    EXPECT_EQ(
        ErrorOf([&] { t.channels.PutRecordBytes(r.channel, r.record, r.offset, bytes, r.length); }),
        r.error)
        << r.name;
  }
  // Refused by the system: a lock of another process, a full disk.
  t.host.HoldFile("MAIL.MB");
  EXPECT_EQ(ErrorOf([&] { t.channels.PutRecordBytes(4, 2, 9, bytes, 1); }), kPermissionDenied);
  // The lock has to go before the next step, or the write below would meet it instead of the full
  // disk.
  t.host.ReleaseFile("MAIL.MB");
  t.host.Inject({Service::kWriteAt, Fault::kDiskFull, ""});
  // Had it succeeded, this write would have ended at 1024 + 80 + 2 = 1106 and lengthened the file.
  EXPECT_EQ(ErrorOf([&] { t.channels.PutRecordBytes(4, 3, 80, bytes, 2); }), kDiskFull);
  // Checked once at the end, so it covers the refused rows as well as the two failures from the
  // host.
  EXPECT_EQ(t.host.File("MAIL.MB"), Numbered(1100));
}

TEST(Records, FailedTransfersChangeNothing) {
  RecordsTest t;
  const std::string file = Numbered(1100);
  t.host.Inject({Service::kReadAt, Fault::kLockViolation, "mail.mb"});
  std::vector<uint8_t> buffer(kRecord, 0xEE);
  EXPECT_EQ(ErrorOf([&] { t.channels.GetRecord(4, 1, buffer.data(), kRecord); }),
            kPermissionDenied);
  // GetRecord reads into the channel's scratch buffer and copies only after success, so the
  // caller's filler must survive the failed read.
  EXPECT_EQ(buffer, std::vector<uint8_t>(kRecord, 0xEE));
  t.host.HoldFile("MAIL.MB");
  EXPECT_EQ(ErrorOf([&] { t.channels.PutRecordBytes(4, 1, 0, buffer.data(), kRecord); }),
            kPermissionDenied);
  t.host.ReleaseFile("MAIL.MB");
  t.host.Inject({Service::kWriteAt, Fault::kDiskFull, ""});
  EXPECT_EQ(ErrorOf([&] { t.channels.PutRecordBytes(4, 3, 0, buffer.data(), kRecord); }),
            kDiskFull);
  EXPECT_EQ(t.host.File("MAIL.MB"), file);
}

// A file shared for random access is one of records: another program's
// lock on some of its bytes keeps out only the transfers over them (70),
// not the open, and a transfer refused changes nothing; a lock on the
// whole file keeps out the open. A missing one is created as any random
// file when the open may create it.
TEST(Records, LocksOnSomeBytesKeepOutOnlyTheirTransfers) {
  // The plain fixture is used here because the lock must already be held when the file is opened.
  ChannelsTest t;
  const std::string file = Numbered(2048);
  t.host.SetFile("MAIL.MB", file);
  // Bytes 1024 to 1535 are exactly slot 3 of the four slots in the file.
  t.host.HoldFile("MAIL.MB", host::HeldLock{.write = true, .start = 1024, .length = 512});
  t.channels.Open("mail.mb", 4, Mode::kRandom, Access::kReadWrite, Sharing::kDenyNone, kSlot,
                  Create::kNever);
  std::vector<uint8_t> buffer(kRecord, 0xEE);
  t.channels.GetRecord(4, 2, buffer.data(), kRecord);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), file.substr(512, kRecord));
  // Restores the filler that the successful read replaced, so that the check after the two refused
  // reads means something.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  EXPECT_EQ(ErrorOf([&] { t.channels.GetRecord(4, 3, buffer.data(), kRecord); }),
            kPermissionDenied);
  // Two 6-byte records are fetched as one span of 512 + 6 = 518 bytes, from 512 to 1029. It
  // touches the lock at 1024, so record 2 is not delivered either, though it could be read alone.
  EXPECT_EQ(ErrorOf([&] { t.channels.GetRecords(4, 2, 2, buffer.data(), 6); }), kPermissionDenied);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kRecord, 0xEE));
  EXPECT_EQ(ErrorOf([&] { t.channels.PutRecordBytes(4, 3, 0, buffer.data(), 9); }),
            kPermissionDenied);
  t.channels.PutRecordBytes(4, 1, 0, buffer.data(), 9);
  t.channels.Close(4);
  EXPECT_EQ(t.host.File("MAIL.MB"), std::string(9, '\xEE') + file.substr(9));

  // Start 0 with length 0 covers the whole file. Even this lock, which is not a write lock, keeps
  // out an open for reading and writing.
  t.host.HoldFile("MAIL.MB", host::HeldLock{.write = false, .start = 0, .length = 0});
  EXPECT_EQ(ErrorOf([&] {
              t.channels.Open("mail.mb", 4, Mode::kRandom, Access::kReadWrite, Sharing::kDenyNone,
                              kSlot, Create::kNever);
            }),
            kPermissionDenied);
  // A failed open leaves the channel number free, which the next open relies on.
  EXPECT_FALSE(t.channels.IsOpen(4));
  t.channels.Open("new.mb", 4, Mode::kRandom, Access::kReadWrite, Sharing::kDenyNone, kSlot);
  t.channels.PutRecordBytes(4, 1, 0, buffer.data(), 9);
  t.channels.Close(4);
  EXPECT_EQ(t.host.File("NEW.MB"), std::string(9, '\xEE'));
}

// Many records in one transfer give what the records read one by one from
// the last down to the first give: the same bytes, and the same end-of-data
// state afterwards.
TEST(Records, ManyAtOnceAsOneByOne) {
  // The sizes end inside slot 3, exactly at the end of slot 3, at nothing, and at 7 bytes, where a
  // 6-byte record is complete but a 471-byte one is short.
  for (std::size_t size : {std::size_t{1100}, std::size_t{1536}, std::size_t{0}, std::size_t{7}}) {
    RecordsTest t;
    t.host.SetFile("MAIL.MB", Numbered(size));
    for (int length : {kRecord, 6, kSlot, 0}) {
      for (int32_t first = 1; first <= 5; ++first) {
        for (int32_t count = 0; count <= 4; ++count) {
          std::string oneByOne;
          // With a count of 0 the loop below does not run and GetRecords returns early, so the end
          // state from the previous round must stay as it was.
          bool atEnd = t.channels.AtEnd(4);
          // Going downwards makes record `first` the last one read, and GetRecords also takes its
          // end state from that record. With 1100 bytes, first 2, count 2 and length 471, the
          // transfer gets 588 bytes: record 2 is complete, so the channel is not at its end,
          // although record 3 has only 76 bytes.
          for (int32_t n = first + count - 1; n >= first; --n) {
            oneByOne.insert(0, t.Get(n, length));
            atEnd = t.channels.AtEnd(4);
          }
          // The records are packed `length` bytes apart here, not a slot apart. The extra byte
          // catches an overrun, and keeps the vector from being empty when count or length is 0.
          std::vector<uint8_t> many(static_cast<std::size_t>(count * length) + 1, 0xEE);
          t.channels.GetRecords(4, first, count, many.data(), length);
          EXPECT_EQ(std::string(many.begin(), many.end() - 1), oneByOne)
              << size << " bytes, records " << first << " + " << count << ", length " << length;
          EXPECT_EQ(many.back(), 0xEE);
          EXPECT_EQ(t.channels.AtEnd(4), atEnd) << size << " " << first << " " << count;
        }
      }
    }
  }
}

TEST(Records, ManyAtOnceRefusalsAndFailures) {
  RecordsTest t;
  t.host.SetFile("TEXT", "line\r\n");
  t.channels.Open("TEXT", 3, Mode::kInput);
  std::vector<uint8_t> buffer(std::size_t{4} * kSlot, 0xEE);
  struct Row {
    const char* name;
    int channel;
    int32_t first;
    int32_t count;
    int length;
    int error;
  } rows[] = {
      {.name = "record 0",
       .channel = 4,
       .first = 0,
       .count = 2,
       .length = kRecord,
       .error = kBadRecordNumber},
      {.name = "past the largest record number",
       .channel = 4,
       .first = 2147483647,
       .count = 2,
       .length = kRecord,
       .error = kBadRecordNumber},
      {.name = "negative count",
       .channel = 4,
       .first = 1,
       .count = -1,
       .length = kRecord,
       .error = kInvalidArgument},
      {.name = "buffer longer than the slot",
       .channel = 4,
       .first = 1,
       .count = 2,
       .length = kSlot + 1,
       .error = kBadRecordLength},
      {.name = "not random", .channel = 3, .first = 1, .count = 2, .length = 9, .error = kBadMode},
      {.name = "not open", .channel = 5, .first = 1, .count = 2, .length = 9, .error = kBadChannel},
  };
  // Starting at 2147483647 with a count of 2, the last record would be 2147483648, one more than
  // int32_t holds. The sum is made in 64 bits, so it is refused rather than wrapped.
  for (const Row& r : rows) {
    EXPECT_EQ(ErrorOf([&] {
                t.channels.GetRecords(r.channel, r.first, r.count, buffer.data(), r.length);
              }),
              r.error)
        << r.name;
  }
  t.host.Inject({Service::kReadAt, Fault::kLockViolation, "mail.mb"});
  EXPECT_EQ(ErrorOf([&] { t.channels.GetRecords(4, 1, 3, buffer.data(), kRecord); }),
            kPermissionDenied);
  // The buffer is never refilled in this test, so this also shows that none of the refused rows
  // wrote to it.
  EXPECT_EQ(buffer, std::vector<uint8_t>(std::size_t{4} * kSlot, 0xEE));
}

// A file is synced when something was written to it since its last sync,
// by a buffer or a record write; a second commit with nothing new asks for
// no sync.
TEST(Records, CommitSyncsOnlyWhatWasWritten) {
  RecordsTest t;
  t.channels.Open("LOG.TXT", 3, Mode::kAppend);
  struct Step {
    const char* name;
    std::function<void()> before;
    int channel;
    // The host keeps one running total for both channels, so each row's number includes the syncs
    // of the rows before it.
    int64_t syncs;  // after the commit, since the start
  };
  const std::string text(kRecord, 'R');
  // Points into `text`, which must therefore outlive the steps that use it.
  const auto* record = reinterpret_cast<const uint8_t*>(text.data());
  // The order is part of the test: "NothingNew" depends on the commit after "Printed", and
  // "RecordsOnlyRead" on the one after "RecordWritten".
  const Step kSteps[] = {
      {.name = "NothingWritten", .before = [] {}, .channel = 3, .syncs = 0},
      {.name = "Printed",
       .before = [&] { t.channels.Print(3, "line", true); },
       .channel = 3,
       .syncs = 1},
      {.name = "NothingNew", .before = [] {}, .channel = 3, .syncs = 1},
      {.name = "RecordWritten",
       .before = [&] { t.channels.PutRecordBytes(4, 2, 0, record, kRecord); },
       .channel = 4,
       .syncs = 2},
      {.name = "RecordsOnlyRead", .before = [&] { t.Get(2); }, .channel = 4, .syncs = 2},
  };
  for (const Step& s : kSteps) {
    s.before();
    t.channels.Commit(s.channel);
    EXPECT_EQ(t.host.SyncCount(), s.syncs) << s.name;
  }
}

TEST(Records, WatchesReachOnlyFiles) {
  RecordsTest t;
  t.channels.Open("NUL", 2, Mode::kOutput);
  // An open channel that is no plain file gives kNoWatch, whereas a channel that is not open
  // raises an error, as the last check shows.
  EXPECT_EQ(t.channels.WatchFile(2), host::kNoWatch);
  const host::Watch w = t.channels.WatchFile(4);
  ASSERT_NE(w, host::kNoWatch);
  EXPECT_TRUE(t.channels.Unchanged(4, w));
  // The watch itself is valid; the answer is false because of the channel it is asked about.
  EXPECT_FALSE(t.channels.Unchanged(2, w));
  t.host.SetFile("MAIL.MB", "changed");
  EXPECT_FALSE(t.channels.Unchanged(4, w));
  t.channels.EndWatch(w);
  // Ending kNoWatch does nothing, so a caller may pass on whatever WatchFile returned.
  t.channels.EndWatch(host::kNoWatch);
  EXPECT_EQ(ErrorOf([&] { t.channels.WatchFile(9); }), kBadChannel);
}

TEST(Records, ReadOnlyFileOpensRandomForReading) {
  ChannelsTest t;
  t.host.SetFile("MAIL.MB", Numbered(600));
  t.host.SetReadOnly("MAIL.MB");
  // No access given: read-write is refused, write-only too, read-only serves.
  t.channels.Open("MAIL.MB", 4, Mode::kRandom, Access::kDefault, Sharing::kDefault, kSlot);
  uint8_t buffer[9];
  // Record 2 starts at byte 512 of the 600, so the 9 bytes lie wholly inside the file.
  t.channels.GetRecord(4, 2, buffer, 9);
  EXPECT_EQ(std::string(buffer, buffer + 9), Numbered(600).substr(512, 9));
  // The open succeeded only for reading, so the refusal comes at the first write.
  EXPECT_EQ(ErrorOf([&] { t.channels.PutRecordBytes(4, 1, 0, buffer, 9); }), kPathAccess);
  t.channels.Close(4);
  // Asked for read-write explicitly: no retry.
  EXPECT_EQ(ErrorOf([&] {
              t.channels.Open("MAIL.MB", 4, Mode::kRandom, Access::kReadWrite, Sharing::kDenyNone,
                              kSlot);
            }),
            kPathAccess);
  EXPECT_FALSE(t.channels.IsOpen(4));
  // Default slot length: 128.
  t.channels.Open("MAIL.MB", 4, Mode::kRandom, Access::kRead);
  // The same record number now means byte 128, because the slot length was left out of the open; a
  // length of 129 is then one too many.
  t.channels.GetRecord(4, 2, buffer, 9);
  EXPECT_EQ(std::string(buffer, buffer + 9), Numbered(600).substr(128, 9));
  EXPECT_EQ(ErrorOf([&] { t.channels.GetRecord(4, 2, buffer, 129); }), kBadRecordLength);
}

// A base longer than 2 GiB (more slots than a 32-bit byte count holds) has
// its whole length: nothing at its end is out of sight.
TEST(LengthOf, BeyondTwoGibibytes) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/tavelo-length-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/mail.mb";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 3221225472 bytes, above the 2147483647 that a signed 32-bit length could hold, and 6291456
  // slots of 512 bytes.
  constexpr int64_t kLength = int64_t{3} << 30;  // sparse: no block is written
  ASSERT_EQ(ftruncate(fd, kLength), 0);
  close(fd);
  {
    // This scope destroys the channels and the host before the file is removed.
    host::HostStreams streams;
    streams.handleSignals = false;
    host::LinuxHost host(streams);
    Channels channels(host);
    channels.Open(path, 4, Mode::kRandom, Access::kRead, Sharing::kDenyNone, 512);
    EXPECT_EQ(channels.LengthOf(4), kLength);
    channels.Close(4);
  }
  // The file goes first, since rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir);
}

TEST(LengthOf, PendingOutputFirstAndDevicesOne) {
  ChannelsTest t;
  t.channels.Open("OUT", 3, Mode::kOutput);
  t.channels.Print(3, "12345", true);
  // Five characters and the two-byte line end make 7. LengthOf writes out pending output before it
  // asks for the length, so text not yet committed counts; the next print, without a line end,
  // adds one.
  EXPECT_EQ(t.channels.LengthOf(3), 7);
  t.channels.Print(3, "6");
  EXPECT_EQ(t.channels.LengthOf(3), 8);
  t.channels.Open("CONS:", 1, Mode::kOutput);
  t.channels.Open("LPT1:", 2, Mode::kOutput);
  t.channels.Open("NUL", 4, Mode::kOutput);
  for (int ch : {1, 2, 4}) EXPECT_EQ(t.channels.LengthOf(ch), 1) << ch;
  t.channels.CloseAllAndFlush();
  EXPECT_EQ(t.host.File("OUT"), "12345\r\n6");
}

TEST(Delete, MatchesOpenFilesAndRefusals) {
  ChannelsTest t;
  t.host.SetFile("TAVELO.DAT", "41");
  t.host.SetFile("A.LOG", "a");
  t.host.SetFile("b.log", "b");
  t.host.SetFile("KEEP.TXT", "k");
  t.host.SetFile("RO.TXT", "r");
  t.host.SetReadOnly("RO.TXT");
  // Holds A.LOG open until the table has run, which is what makes both the plain name and the
  // pattern that matches it fail.
  t.channels.Open("a.log", 2, Mode::kAppend);
  struct Row {
    const char* name;
    int error;
  } rows[] = {
      {"NOSUCH.DAT", kFileNotFound},
      {"*.XYZ", kFileNotFound},
      {"A.LOG", kAlreadyOpen},
      {"*.LOG", kAlreadyOpen},  // none is deleted while one is open
      {"RO.TXT", kPathAccess},
      {"C:TAVELO.DAT", kBadFileName},
      {"", kBadFileName},
      {"LPT1:", kBadFileName},
      {"NUL", kPathAccess},
      {"NODIR\\X", kPathNotFound},
      {"tavelo.dat", 0},
      {"TAVELO.DAT", kFileNotFound},
  };
  // The rows run in order: "tavelo.dat" deletes the file under another spelling, and the row after
  // it finds the file gone.
  for (const Row& r : rows) {
    EXPECT_EQ(ErrorOf([&] { t.channels.Delete(r.name); }), r.error) << r.name;
  }
  // b.log is still there because Delete checks all matches for open channels before it removes the
  // first.
  EXPECT_EQ(t.host.FileNames(), (std::vector<std::string>{"A.LOG", "KEEP.TXT", "RO.TXT", "b.log"}));
  t.channels.Close(2);
  // With the channel closed, the same kind of pattern removes both A.LOG and b.log.
  t.channels.Delete("?.log");
  EXPECT_EQ(t.host.FileNames(), (std::vector<std::string>{"KEEP.TXT", "RO.TXT"}));
}

TEST(ReplaceFile, LikeDeletingThenWriting) {
  ChannelsTest t;
  t.host.SetFile("TAVELO.dat", "41\r\n");
  t.channels.ReplaceFile("tavelo.DAT", "42\r\n");
  // The replaced file keeps the spelling it already had, not the one given in the call, and no
  // second file appears.
  EXPECT_EQ(t.host.FileNames(), std::vector<std::string>{"TAVELO.dat"});
  EXPECT_EQ(t.host.File("TAVELO.dat"), "42\r\n");
  // Without the later arguments the file must exist already, and the refusal must not create it.
  EXPECT_EQ(ErrorOf([&] { t.channels.ReplaceFile("MISSING.DAT", "1"); }), kFileNotFound);
  EXPECT_FALSE(t.host.Exists("MISSING.DAT"));
  t.host.Inject({Service::kReplaceFile, Fault::kDiskFull, ""});
  EXPECT_EQ(ErrorOf([&] { t.channels.ReplaceFile("TAVELO.dat", "43\r\n"); }), kDiskFull);
  // A replace that fails at the host leaves the old contents whole.
  EXPECT_EQ(t.host.File("TAVELO.dat"), "42\r\n");
  t.host.SetFile("TAVELO.dat", "41\r\n");
  t.channels.Open("TAVELO.dat", 3, Mode::kInput);
  // An open for input alone is enough to block a replace.
  EXPECT_EQ(ErrorOf([&] { t.channels.ReplaceFile("TAVELO.dat", "43\r\n"); }), kAlreadyOpen);
}

// Contents the file holds already are not written again (no replace, no
// sync); a vanished file still fails as its delete would.
TEST(ReplaceFile, SameContentsLeaveTheFileAlone) {
  ChannelsTest t;
  t.host.SetFile("TAVELO.dat", "41\r\n");
  // This fault stays in force for repeated calls, so a replace that reaches the host gives
  // kDiskFull. The error, or its absence, thus tells whether a write was attempted.
  t.host.Inject({Service::kReplaceFile, Fault::kDiskFull, "", 0, -1});
  t.channels.ReplaceFile("TAVELO.dat", "41\r\n");
  EXPECT_EQ(t.host.File("TAVELO.dat"), "41\r\n");
  // The old contents are a prefix of these, and in the next call the new contents are a prefix of
  // the old; neither counts as the same.
  EXPECT_EQ(ErrorOf([&] { t.channels.ReplaceFile("TAVELO.dat", "41\r\n\r\n"); }), kDiskFull);
  EXPECT_EQ(ErrorOf([&] { t.channels.ReplaceFile("TAVELO.dat", "41"); }), kDiskFull);
  t.host.RemoveFile("TAVELO.dat");
  // kFileNotFound instead of kDiskFull shows that the missing file is noticed before the host is
  // asked to replace it.
  EXPECT_EQ(ErrorOf([&] { t.channels.ReplaceFile("TAVELO.dat", "41\r\n"); }), kFileNotFound);
}

}  // namespace
}  // namespace tavelo::textio
