// The scan index against a record-by-record scan of the same bytes: random
// bases (duplicate numbers, zeros, a short last slot, an exact multiple of a
// slot, bases shorter than a slot, more than 32767 slots), scans one after
// another with the base changed between them, and a change in the middle
// of a scan.
#include "core/scan_index.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"
#include "host/fake/host.h"
#include "support/scan_reference.h"
#include "textio/channels.h"

namespace tavelo::core {
namespace {

using bbsfiles::kRecordLength;
using bbsfiles::kSlotLength;
using bbsfiles::MessageRecord;

constexpr int kBase = 4;
const char kName[] = "mail.mb";

std::string Describe(const Outcome& o) {
  std::ostringstream s;
  s << (o.found ? "found " : "not found ") << NumberIn(o.record);
  return s.str();
}

// Random bases as a BBS might leave them, and worse.
class Boards {
 public:
  explicit Boards(uint32_t seed) : random_(seed) {}

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  uint16_t Number(int top) {
    switch (Below(6)) {
      case 0: return 0;
      case 1: return 65535;
      default: return static_cast<uint16_t>(1 + Below(top));
    }
  }

  // `slots` message slots after the header; the last one cut to `last`
  // bytes (512: whole).
  std::string Base(int slots, int last, int top) {
    std::string base(kSlotLength, '\0');
    base[7] = static_cast<char>(Below(256));
    uint16_t ascending = 1;
    for (int i = 0; i < slots; ++i) {
      std::string slot(kSlotLength, '\0');
      for (char& c : slot) c = static_cast<char>(Below(256));
      ascending = static_cast<uint16_t>(ascending + 1 + (Below(30) == 0 ? 1 : 0));
      const uint16_t n = Below(3) == 0 ? Number(top) : ascending;
      slot[4] = static_cast<char>(n & 0xFF);
      slot[5] = static_cast<char>(n >> 8);
      base += slot;
    }
    if (slots > 0) base.resize(base.size() - kSlotLength + last);
    return base;
  }

  std::string Header(int length) {
    std::string h(static_cast<std::size_t>(length), '\0');
    for (char& c : h) c = static_cast<char>(Below(256));
    return h;
  }

 private:
  std::mt19937 random_;
};

// A value a cycle may look for: a number of the base, one that is not
// there, 0, the largest, a fraction, a negative one.
double Wanted(Boards& b, const std::string& base) {
  const int64_t slots = static_cast<int64_t>(base.size()) / kSlotLength + 1;
  switch (b.Below(8)) {
    case 0: return 0;
    case 1: return 65535;
    case 2: return 41.5;
    case 3: return -1;
    case 4: return 1 + b.Below(70000);
    default:
      if (slots < 2) return 7;
      return NumberIn(RecordBytes(base, 2 + b.Below(static_cast<int>(slots - 1))));
  }
}

// One scan as the cycle makes it: the base opened (or, with keepOpen, kept
// open while it is still the file of that name), the index begun, the
// probe of record W + 1, the scan; then the base closed unless kept open.
// The probe's record and the length go to probe and length.
class ScanIndexTest : public ::testing::Test {
 protected:
  Outcome Scan(int32_t start, double wanted) {
    return ScanAsTheCycle(channels, kBase, kName, keepOpen, index, start, wanted, record, length,
                          probe);
  }

  // The probe and the length of the last scan against the base as it is.
  void ExpectProbeOf(const std::string& base, const std::string& context) {
    EXPECT_EQ(length, static_cast<int32_t>(base.size())) << context;
    EXPECT_EQ(probe,
              RecordBytes(base, bbsfiles::WholeSlotCount(static_cast<int64_t>(base.size())) + 1))
        << context;
  }

  // A start as the cycle computes it: W or W + 1, now and then one further.
  int32_t Start(Boards& b) {
    const auto w = static_cast<int32_t>(
        bbsfiles::WholeSlotCount(static_cast<int64_t>(host.File(kName)->size())));
    return w + b.Below(3) - (b.Below(10) == 0 ? 3 : 0);
  }

  std::string Buffer() const { return std::string(record.bytes.begin(), record.bytes.end()); }

  host::FakeHost host;
  textio::Channels channels{host};
  ScanIndex index;
  MessageRecord record;
  bool keepOpen = false;
  int32_t length = 0;
  std::string probe;
};

// The shapes of base that matter: a last slot cut short, the length an exact
// multiple of a slot, no message slot at all, a base shorter than a slot.
struct Shape {
  const char* name;
  int slots;
  int last;        // bytes of the last slot
  int headerOnly;  // > 0: the base is only this many bytes
};

const Shape kShapes[] = {
    {"ShortLastSlot", 300, 471, 0}, {"ExactMultiple", 300, 512, 0},
    {"TinyLastSlot", 200, 5, 0},    {"OneSlot", 1, 471, 0},
    {"HeaderOnly", 0, 512, 0},      {"ShorterThanASlot", 0, 512, 100},
    {"Empty", 0, 512, -1},          {"ManySlots", 1000, 300, 0},
};

std::string MakeShape(Boards& b, const Shape& s) {
  if (s.headerOnly > 0) return b.Header(s.headerOnly);
  if (s.headerOnly < 0) return "";
  return b.Base(s.slots, s.last, s.slots + 40);
}

TEST_F(ScanIndexTest, FindsWhatTheRecordByRecordScanFinds) {
  for (const Shape& shape : kShapes) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      Boards b(seed);
      const std::string base = MakeShape(b, shape);
      host.SetFile(kName, base);
      for (int q = 0; q < 60; ++q) {
        const int32_t start = Start(b);
        const double wanted = Wanted(b, base);
        const std::string before = Buffer();
        const Outcome expected = Reference(base, start, wanted, before);
        keepOpen = q % 2 == 1;
        EXPECT_EQ(Scan(start, wanted), expected)
            << shape.name << " seed " << seed << " scan " << q << " start " << start << " wanted "
            << wanted << ": expected " << Describe(expected);
        ExpectProbeOf(base, shape.name);
      }
    }
  }
}

// The BBS writes between scans: records whose numbers change and records
// whose numbers stay, the base cut, grown, or replaced by a new file.
enum class Change { kNumber, kOtherBytes, kCut, kGrow, kReplace, kRemoveAndCreate, kNone };

std::string Apply(Boards& b, Change c, const std::string& base) {
  std::string changed = base;
  const int64_t slots = static_cast<int64_t>(base.size()) / kSlotLength;
  const auto slotAt = [&](int64_t n) { return static_cast<std::size_t>((n - 1) * kSlotLength); };
  switch (c) {
    case Change::kNumber:
      if (slots >= 2) {
        const std::size_t at = slotAt(2 + b.Below(static_cast<int>(slots - 1)));
        const uint16_t n = b.Number(static_cast<int>(slots) + 40);
        changed[at + 4] = static_cast<char>(n & 0xFF);
        changed[at + 5] = static_cast<char>(n >> 8);
      }
      break;
    case Change::kOtherBytes:
      if (slots >= 2) changed[slotAt(2 + b.Below(static_cast<int>(slots - 1))) + 9] ^= 0x40;
      break;
    case Change::kCut:
      changed.resize(static_cast<std::size_t>(b.Below(static_cast<int>(base.size()) + 1)));
      break;
    case Change::kGrow:
      changed += b.Base(1 + b.Below(5), 1 + b.Below(512), 60).substr(kSlotLength);
      break;
    case Change::kReplace:
    case Change::kRemoveAndCreate: changed = b.Base(b.Below(200), 1 + b.Below(512), 240); break;
    case Change::kNone: break;
  }
  return changed;
}

// The numbers a change moved: those of the records whose number differs,
// before and after. A scan for one of them tells a stale index from a
// current one.
std::vector<double> MovedNumbers(const std::string& before, const std::string& after) {
  std::vector<double> moved;
  const int64_t slots = static_cast<int64_t>(std::max(before.size(), after.size())) / kSlotLength;
  for (int64_t i = 2; i <= slots + 1; ++i) {
    const double a = NumberIn(RecordBytes(before, i));
    const double b = NumberIn(RecordBytes(after, i));
    if (a != b) moved.insert(moved.end(), {a, b});
  }
  return moved;
}

double WantedAfter(Boards& b, const std::string& base, const std::vector<double>& moved) {
  if (!moved.empty() && b.Below(2) == 0) {
    return moved[static_cast<std::size_t>(b.Below(static_cast<int>(moved.size())))];
  }
  return Wanted(b, base);
}

void Store(host::FakeHost& host, Change c, const std::string& base) {
  switch (c) {
    case Change::kReplace:
      ASSERT_EQ(host.files.ReplaceFile(kName, base, ""), host::Fault::kNone);
      break;
    case Change::kRemoveAndCreate:
      host.RemoveFile(kName);
      host.SetFile(kName, base);
      break;
    case Change::kNone: break;
    default: host.SetFile(kName, base);
  }
}

TEST_F(ScanIndexTest, ChangesBetweenScansAreSeen) {
  const Change kChanges[] = {Change::kNumber, Change::kOtherBytes, Change::kCut,
                             Change::kGrow,   Change::kReplace,    Change::kRemoveAndCreate,
                             Change::kNone};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Boards b(seed);
    std::string base = b.Base(50 + b.Below(300), 1 + b.Below(512), 300);
    host.SetFile(kName, base);
    index.Forget();            // each board starts as a run does
    keepOpen = seed % 2 == 0;  // the base kept open through the scans, or opened for each
    std::vector<double> moved;
    for (int q = 0; q < 80; ++q) {
      if (b.Below(3) == 0) {
        const Change c = kChanges[b.Below(7)];
        const std::string changed = Apply(b, c, base);
        moved = MovedNumbers(base, changed);
        base = changed;
        Store(host, c, base);
      }
      const int32_t start = Start(b);
      const double wanted = WantedAfter(b, base, moved);
      const Outcome expected = Reference(base, start, wanted, Buffer());
      EXPECT_EQ(Scan(start, wanted), expected)
          << "seed " << seed << " scan " << q << " start " << start << " wanted " << wanted
          << ": expected " << Describe(expected);
      ExpectProbeOf(base, "seed " + std::to_string(seed) + " scan " + std::to_string(q));
    }
  }
}

TEST_F(ScanIndexTest, AChangeDuringAScanGivesWhatSomeRecordByRecordScanGives) {
  const Change kChanges[] = {Change::kNumber, Change::kOtherBytes, Change::kCut, Change::kGrow,
                             Change::kReplace};
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    Boards b(seed);
    std::string base = b.Base(100 + b.Below(400), 1 + b.Below(512), 500);
    host.SetFile(kName, base);
    // Some scans first, so that the change meets a kept index as often as
    // a fresh one.
    for (int q = b.Below(3); q > 0; --q) Scan(Start(b), Wanted(b, base));

    const Change c = kChanges[b.Below(5)];
    const std::string changed = Apply(b, c, base);
    const int64_t at = 1 + b.Below(4);
    int64_t reads = 0;
    host.SetReadHook([&](const std::string&, int64_t) {
      if (++reads == at) Store(host, c, changed);
    });
    const std::vector<double> moved = MovedNumbers(base, changed);
    const int32_t start = Start(b);
    const double wanted = WantedAfter(b, base, moved);
    const std::string buffer = Buffer();
    const Outcome got = Scan(start, wanted);
    host.SetReadHook(nullptr);
    const std::string after = reads >= at ? changed : base;
    if (reads < at) Store(host, c, changed);

    const std::vector<Outcome> valid = ReferencesAcrossChange(base, after, start, wanted, buffer);
    bool matches = false;
    for (const Outcome& o : valid) matches = matches || o == got;
    EXPECT_TRUE(matches) << "seed " << seed << " start " << start << " wanted " << wanted
                         << " change at read " << at << ": got " << Describe(got);

    // The scan after it sees the changed base whole.
    const int32_t next = Start(b);
    const double nextWanted = WantedAfter(b, changed, moved);
    const Outcome expected = Reference(changed, next, nextWanted, Buffer());
    EXPECT_EQ(Scan(next, nextWanted), expected) << "seed " << seed << " next scan";
  }
}

// Changes that land on the record a scan reads last, the one its answer
// rests on: the found record renumbered, record 2 taking the number a scan
// did not find, a higher record taking the number, other bytes of the found
// record. The index is kept (the base read whole under a watch), and the
// record comes with the transfer that starts at its slot.
TEST_F(ScanIndexTest, AChangeToTheRecordTheAnswerRestsOn) {
  struct Row {
    const char* name;
    double wanted;
    int32_t readSlot;  // the change lands as this record is read on its own
    int32_t slot;      // the record changed
    int number;        // its new number, or -1: another byte changes
  };
  const Row kRows[] = {
      {"FoundRecordRenumbered", 100, 101, 101, 7000},
      {"RecordTwoTakesTheNumber", 5000, 2, 2, 5000},
      {"HigherRecordTakesTheNumber", 100, 101, 250, 100},
      {"FoundRecordOtherBytes", 100, 101, 101, -1},
  };
  for (const Row& row : kRows) {
    std::string base(kSlotLength, '\0');
    for (int n = 1; n <= 299; ++n) {
      std::string slot(kSlotLength, static_cast<char>(n));
      slot[4] = static_cast<char>(n & 0xFF);
      slot[5] = static_cast<char>(n >> 8);
      base += slot;
    }
    host.SetFile(kName, base);
    const int32_t start = 300;
    Scan(start, 1);    // the whole base is read
    Scan(start, 1);    // and read again under a watch, and kept
    Scan(start, 290);  // the kept whole records are now those from 291 up
    std::string changed = base;
    const auto at = static_cast<std::size_t>(row.slot - 1) * kSlotLength;
    if (row.number >= 0) {
      changed[at + 4] = static_cast<char>(row.number & 0xFF);
      changed[at + 5] = static_cast<char>(row.number >> 8);
    } else {
      changed[at + 9] ^= 0x40;
    }
    const auto lone = static_cast<int64_t>(row.readSlot - 1) * kSlotLength;
    bool landed = false;
    host.SetReadHook([&](const std::string&, int64_t offset) {
      if (offset == lone && !landed) {
        landed = true;
        host.SetFile(kName, changed);
      }
    });
    const std::string buffer = Buffer();
    const Outcome got = Scan(start, row.wanted);
    host.SetReadHook(nullptr);
    ASSERT_TRUE(landed) << row.name;
    bool matches = false;
    for (const Outcome& o : ReferencesAcrossChange(base, changed, start, row.wanted, buffer)) {
      matches = matches || o == got;
    }
    EXPECT_TRUE(matches) << row.name << ": got " << Describe(got);
  }
}

// Changes no watch sees: an append by asynchronous I/O and a store through
// a shared mapping (neither queues an event), and the base's name pointed at
// another file of the same length while the old one stays as it was. Within
// the cycle, the next scan finds what a record-by-record scan of the changed
// base finds as soon as the change moves the base's length or the file its
// name reaches; the first scan of the next cycle finds it whatever it is.
enum class Unseen { kAppend, kStore, kNameElsewhere };

struct UnseenRow {
  const char* name;
  Unseen change;
  bool seenWithinTheCycle;
};

void PrintTo(const UnseenRow& row, std::ostream* os) { *os << row.name; }

class UnseenChangeTest : public ScanIndexTest, public ::testing::WithParamInterface<UnseenRow> {
 protected:
  // Scans as a cycle makes them, from the start the base's length gives.
  void ExpectScansOf(const std::string& base, const std::vector<double>& wanted,
                     const std::string& context) {
    const auto w =
        static_cast<int32_t>(bbsfiles::WholeSlotCount(static_cast<int64_t>(base.size())));
    for (const double n : wanted) {
      for (const int32_t start : {w + 1, w}) {
        const Outcome expected = Reference(base, start, n, Buffer());
        EXPECT_EQ(Scan(start, n), expected) << context << ": wanted " << n << " from " << start
                                            << ", expected " << Describe(expected);
        ExpectProbeOf(base, context);
      }
    }
  }
};

TEST_P(UnseenChangeTest, IsFoundWithinTheCycleOrByTheNext) {
  const UnseenRow& row = GetParam();
  keepOpen = true;  // as the cycle keeps the base open through its scans
  const std::string base = NumberedBase(1, 300);
  host.SetFile(kName, base);
  // Two cycles, so that the index of the second rests on a watch.
  for (int cycle = 0; cycle < 2; ++cycle) {
    index.NewCycle();
    ExpectScansOf(base, {1, 2, 150}, "before the change");
  }

  std::string changed = base;
  switch (row.change) {
    case Unseen::kAppend:
      // The last slot completed and message 301 written behind it.
      changed.resize(changed.size() - kRecordLength + kSlotLength, '\0');
      changed += NumberedBase(301, 1).substr(kSlotLength);
      host.StoreUnwatched(kName, changed);
      break;
    case Unseen::kStore:
      // Message 301 stored over slot 151 (message 150), the length kept.
      changed[150 * kSlotLength + 4] = static_cast<char>(301 & 0xFF);
      changed[150 * kSlotLength + 5] = static_cast<char>(301 >> 8);
      host.StoreUnwatched(kName, changed);
      break;
    case Unseen::kNameElsewhere:
      changed = NumberedBase(101, 300);
      host.SetFile("other.mb", changed);
      host.LinkFile("other.mb", kName);
      break;
  }
  ASSERT_EQ(host.File(kName), changed);
  const std::vector<double> wanted = {301, 150, 2};
  if (row.seenWithinTheCycle) ExpectScansOf(changed, wanted, "within the cycle");
  index.NewCycle();
  ExpectScansOf(changed, wanted, "in the next cycle");
}

INSTANTIATE_TEST_SUITE_P(Stores, UnseenChangeTest,
                         ::testing::Values(UnseenRow{.name = "AppendedByAsynchronousWrite",
                                                     .change = Unseen::kAppend,
                                                     .seenWithinTheCycle = true},
                                           UnseenRow{.name = "StoredThroughAMapping",
                                                     .change = Unseen::kStore,
                                                     .seenWithinTheCycle = false},
                                           UnseenRow{.name = "NamePointedAtAnotherFile",
                                                     .change = Unseen::kNameElsewhere,
                                                     .seenWithinTheCycle = true}),
                         [](const auto& info) { return std::string(info.param.name); });

// More slots than 16 bits can count: scans from the base's end (the starts
// the cycle makes), from 32767 and from below it find what the
// record-by-record scan finds.
TEST_F(ScanIndexTest, BaseOfMoreThan32767Slots) {
  Boards b(7);
  const std::string base = b.Base(33000, 471, 33000);
  host.SetFile(kName, base);
  for (int q = 0; q < 18; ++q) {
    const int32_t start = q < 6 ? 32767 : q < 12 ? 32767 - b.Below(100) : Start(b);
    const double wanted = Wanted(b, base);
    const Outcome expected = Reference(base, start, wanted, Buffer());
    EXPECT_EQ(Scan(start, wanted), expected) << "scan " << q << " wanted " << wanted;
  }
}

// A catch-up over an unchanged base reads it about once, not once per
// number, also past the numbers the BBS removed (whose scans end at record
// 2); a base that changes between scans is read again; a host that cannot
// watch gets the right answers all the same.
TEST_F(ScanIndexTest, AnUnchangedBaseIsReadOnceForAWholeCatchUp) {
  Boards b(3);
  std::string base(kSlotLength, '\0');
  for (uint16_t n = 1; n <= 600; ++n) {
    if (n % 10 == 0) continue;  // removed
    std::string slot(kSlotLength, '\0');
    slot[4] = static_cast<char>(n & 0xFF);
    slot[5] = static_cast<char>(n >> 8);
    base += slot;
  }
  host.SetFile(kName, base);
  const auto slots = static_cast<int32_t>(base.size() / kSlotLength);
  const auto catchUp = [&] {
    for (int n = 1; n <= 600; ++n) ASSERT_EQ(Scan(slots, n).found, n % 10 != 0) << n;
    ASSERT_FALSE(Scan(slots, 601).found);
  };

  catchUp();
  // Read once without a watch and once with one, then only the records found.
  const auto size = static_cast<int64_t>(base.size());
  EXPECT_LT(host.FileBytesAsked(), 4 * size);

  // Every scan after a change of the base reads it again.
  const int64_t asked = host.FileBytesAsked();
  for (int n = 1; n <= 50; ++n) {
    base[7] = static_cast<char>(n);  // the header: no record changes
    host.SetFile(kName, base);
    ASSERT_EQ(Scan(slots, n).found, n % 10 != 0);
  }
  EXPECT_GT(host.FileBytesAsked() - asked, 50 * (size / 2));

  host.SetWatching(false);
  for (int n = 590; n <= 600; ++n) {
    const Outcome expected = Reference(base, slots, n, Buffer());
    EXPECT_EQ(Scan(slots, n), expected) << n;
  }
}

// Starts below 2 read nothing and leave the buffer as it was.
TEST_F(ScanIndexTest, StartsBelowTwoReadNothing) {
  Boards b(5);
  host.SetFile(kName, b.Base(10, 471, 20));
  record.bytes.fill(0xAB);
  channels.Open(kName, kBase, textio::Mode::kRandom, textio::Access::kRead,
                textio::Sharing::kDenyNone, kSlotLength);
  for (int32_t start : {1, 0, -5}) {
    const int64_t reads = host.FileReadCount();
    EXPECT_FALSE(index.Find(channels, kBase, start, 0, &record));
    EXPECT_EQ(host.FileReadCount(), reads);
    EXPECT_EQ(Buffer(), std::string(kRecordLength, '\xAB'));
  }
}

}  // namespace
}  // namespace tavelo::core
