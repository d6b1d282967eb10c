// The monitor beside a running BBS (the simulator): forced cycles, hold and
// release commands typed while the BBS stores messages, rewrites records,
// holds messages, edits text files and locks files for its forwards. Every
// message must be reported whole at least once, the busy states must show
// and be retried, and the only bytes of mail.mb the monitor may have changed
// are the hold counter and status bytes 64 turned to 0.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "bbs_board.h"
#include "support/child_process.h"

namespace tavelo::reliability {
namespace {

constexpr unsigned kSeed = 1993;
constexpr int kSimSeconds = 20;
constexpr int kFirst = 101, kLast = 120;  // the messages on the board at the start

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The notes that end the monitor's answer to a key: a cycle's end or the
// busy state that ended it, a hold, a release.
bool AnsweredAfter(const std::string& console, size_t from) {
  for (const char* note :
       {" [END OF FORCED CYCLE]", " [END OF HOURLY CYCLE]", " [FILE IN EDIT BY BBS]",
        " [FORWARD IN PROGRESS]", " [HOLD COUNTER PLUS 1]", " [RELEASED HELD  MSGS]"}) {
    if (console.find(note, from) != std::string::npos) return true;
  }
  return false;
}

std::vector<TestMessage> StartingBoard() {
  std::vector<TestMessage> msgs;
  for (int n = kFirst; n <= kLast; ++n) {
    TestMessage m = StoredMessage();
    m.number = static_cast<uint16_t>(n);
    m.status = n % 4 == 0 ? 64 : 0;
    m.subject = "Board message " + std::to_string(n);
    m.bid = std::to_string(n) + "_DB0DEM";
    m.hier = "#BAY.DEU.EU";
    m.lines = {"R:930215/0845z @:DB0DEM.#BAY.DEU.EU", "Body of " + std::to_string(n)};
    msgs.push_back(m);
  }
  return msgs;
}

// Which bytes of the base differ from what the simulator alone made of it,
// and whether each difference is one the monitor may make.
struct BaseCheck {
  std::vector<std::string> faults;
  int released = 0;     // status bytes 64 turned to 0
  int lostUpdates = 0;  // a BBS rewrite overwritten by a release's write-back
  bool counterChanged = false;
};

BaseCheck CompareBases(const std::string& initial, const std::vector<SimWrite>& writes,
                       const std::string& final) {
  BaseCheck c;
  // Every version each slot had, as the simulator wrote it.
  std::map<long, std::vector<std::string>> versions;
  std::string replay = initial;
  const long slot = bbsfiles::kSlotLength;
  for (long s = 1; s * slot < static_cast<long>(initial.size()) + slot; ++s) {
    versions[s].push_back(replay.substr(static_cast<size_t>((s - 1) * slot), slot));
  }
  for (const SimWrite& w : writes) {
    replay = Replay(replay, {w});
    long s = w.offset / slot + 1;
    versions[s].push_back(replay.substr(static_cast<size_t>((s - 1) * slot), slot));
  }
  if (final.size() != replay.size()) {
    c.faults.push_back("length " + std::to_string(final.size()) + ", the BBS made it " +
                       std::to_string(replay.size()));
    return c;
  }
  for (size_t i = 0; i < final.size(); i += static_cast<size_t>(slot)) {
    std::string f = final.substr(i, static_cast<size_t>(slot));
    std::string r = replay.substr(i, static_cast<size_t>(slot));
    if (f == r) continue;
    const long s = static_cast<long>(i) / slot + 1;
    if (s == 1) {
      f[7] = r[7];
      f[8] = r[8];
      c.counterChanged = true;
      if (f != r) c.faults.push_back("header bytes other than the hold counter changed");
      continue;
    }
    auto releasedFrom = [&](const std::string& v) {
      std::string expect = v;
      expect[9] = 0;
      return v[9] == 64 && f == expect;
    };
    if (releasedFrom(r)) {
      ++c.released;
      continue;
    }
    bool older = false;
    for (const std::string& v : versions[s]) older |= releasedFrom(v);
    if (older) {
      ++c.lostUpdates;
      continue;
    }
    for (size_t k = 0; k < f.size(); ++k) {
      if (f[k] != r[k]) {
        c.faults.push_back("slot " + std::to_string(s) + " byte " + std::to_string(k) + " is " +
                           std::to_string(static_cast<uint8_t>(f[k])) + ", the BBS wrote " +
                           std::to_string(static_cast<uint8_t>(r[k])));
        break;
      }
    }
  }
  return c;
}

TEST(Concurrency, BesideARunningBbsEveryMessageIsReportedAndTheBaseKeptWhole) {
  ScratchDir dir;
  const fs::path bbs = dir / "bbs";
  fs::create_directories(bbs);
  WriteBoard(bbs, StartingBoard(), 5, false, std::to_string(kFirst - 1));
  const std::string initialBase = ReadFile(bbs / "mail.mb");

  ChildProcess monitor({{ProgramPath(), "/O:REPORT.LOG"}, bbs.string(), {"TZ=UTC"}});
  ASSERT_TRUE(monitor.WaitForText(" CYCLE]", 20000)) << monitor.Output();

  ChildProcess sim({{SimulatorPath(),
                     "--dir",
                     bbs.string(),
                     "--log",
                     (dir / "sim.log").string(),
                     "--seconds",
                     std::to_string(kSimSeconds),
                     "--every",
                     "0.3",
                     "--gap",
                     "0.6",
                     "--order",
                     "random",
                     "--seed",
                     std::to_string(kSeed),
                     "--held",
                     "30",
                     "--hold",
                     "10",
                     "--rewrite",
                     "30",
                     "--counter",
                     "20",
                     "--edit",
                     "15",
                     "--lock",
                     "20",
                     "--busy",
                     "1.5",
                     "--lock-kind",
                     "random"},
                    "",
                    {},
                    false,
                    false});

  // Forced cycles one after another, and now and then a hold or a release:
  // each key goes out once the monitor has answered the one before, so that
  // the monitor is at work at almost every moment the BBS writes.
  std::mt19937 rng(kSeed);
  int cycles = 0, holds = 0, releases = 0;
  while (sim.Running()) {
    const int r = static_cast<int>(rng() % 100);
    const char* key = r < 8 ? "\x09" : r >= 92 ? "\x08" : "\x06";
    ++(r < 8 ? holds : r >= 92 ? releases : cycles);
    const size_t from = monitor.OutputSize();
    monitor.Write(key);
    ASSERT_TRUE(monitor.WaitForOutput(
        [&](const std::string& out) { return AnsweredAfter(out, from); }, 30000))
        << monitor.Describe() << "\n"
        << monitor.Output().substr(from);
  }
  ASSERT_EQ(sim.Describe(), "exit 0") << sim.Errors();

  // The BBS has stopped. A release, once its note is there, tells that every
  // key sent before it has been acted on; the forced cycle after it is the
  // first to see the base as the BBS left it.
  const size_t releasedNotes = Count(monitor.Output(), " [RELEASED HELD  MSGS]");
  monitor.Write("\x08");
  ASSERT_TRUE(monitor.WaitForOutput(
      [&](const std::string& s) { return Count(s, " [RELEASED HELD  MSGS]") > releasedNotes; },
      30000))
      << monitor.Output();
  const size_t forcedNotes = Count(monitor.Output(), " [END OF FORCED CYCLE]");
  monitor.Write("\x06");
  ASSERT_TRUE(monitor.WaitForOutput(
      [&](const std::string& s) { return Count(s, " [END OF FORCED CYCLE]") > forcedNotes; },
      30000))
      << monitor.Output();
  monitor.Write("\x05");
  ASSERT_TRUE(monitor.Wait(20000));
  EXPECT_EQ(monitor.Describe(), "exit 0");
  EXPECT_EQ(monitor.Errors(), "");

  const std::string console = monitor.Output();
  const SimLog simLog = ParseSimLog(ReadFile(dir / "sim.log"));
  EXPECT_EQ(simLog.errors, 0) << ReadFile(dir / "sim.log");
  ASSERT_FALSE(simLog.newMessages.empty());
  const long newest = simLog.newMessages.back();
  const std::string finalBase = ReadFile(bbs / "mail.mb");

  // Every message, from the board and from the BBS, has a whole report block.
  std::map<long, bool> whole;
  std::map<long, std::string> unlike;  // how a block that is not whole differs
  for (const LogBlock& b : SplitLog(ReadFile(bbs / "REPORT.LOG"), nullptr)) {
    if (b.number < kFirst || b.number > newest) continue;
    const bbsfiles::MessageRecord r = RecordAt(finalBase, b.number - kFirst + 2);
    ASSERT_EQ(r.MessageNumber(), b.number);
    const ExpectedBlock e = ReportBlockOf(r, ReadFile(bbs / std::to_string(b.number)), 0, true);
    if (MatchBlock(e, b.bytes) == BlockMatch::kComplete) {
      whole[b.number] = true;
      continue;
    }
    size_t at = 0;
    while (at < b.bytes.size() && at < e.bytes.size() &&
           (e.mask[at] == '?' || b.bytes[at] == e.bytes[at] ||
            (e.mask[at] == 'd' && b.bytes[at] >= '0' && b.bytes[at] <= '9'))) {
      ++at;
    }
    unlike[b.number] = "differs at byte " + std::to_string(at) + ": logged \"" +
                       b.bytes.substr(at > 40 ? at - 40 : 0, 80) + "\", expected \"" +
                       e.bytes.substr(at > 40 ? at - 40 : 0, 80) + "\"";
  }
  for (long n = kFirst; n <= newest; ++n) {
    EXPECT_TRUE(whole[n]) << "no whole block for " << n << "; " << unlike[n];
  }
  EXPECT_EQ(ReadFile(bbs / "TAVELO.dat"), std::to_string(newest) + "\r\n");

  // The busy states showed, and each came before anything of the message it
  // stopped was printed: every message is on the console once and in the
  // log once, never a second time.
  for (const std::string note : {" [FILE IN EDIT BY BBS]", " [FORWARD IN PROGRESS]"}) {
    EXPECT_GT(Count(console, note), 0u) << note;
  }
  std::map<long, int> blocks;
  for (const LogBlock& b : SplitLog(ReadFile(bbs / "REPORT.LOG"), nullptr)) ++blocks[b.number];
  for (long n = kFirst; n <= newest; ++n) {
    std::string summaryStart = std::to_string(n);
    summaryStart = "\r\n" + std::string(6 - summaryStart.size(), ' ') + summaryStart + " ";
    EXPECT_EQ(Count(console, summaryStart), 1u) << n;
    EXPECT_EQ(blocks[n], 1) << n;
  }

  // The base: only the hold counter and released status bytes differ from
  // what the BBS alone made of it.
  const BaseCheck base = CompareBases(initialBase, simLog.baseWrites, finalBase);
  for (const std::string& f : base.faults) ADD_FAILURE() << f;
  EXPECT_GT(base.released, 0);
  std::printf(
      "%zu messages; %d forced cycles, %d holds and %d releases typed; %zu in-edit and %zu "
      "forward notes; %d records released; %d BBS rewrites overwritten by a release; %d BBS locks "
      "met a probe and were left for later\n",
      simLog.newMessages.size(), cycles, holds, releases, Count(console, " [FILE IN EDIT BY BBS]"),
      Count(console, " [FORWARD IN PROGRESS]"), base.released, base.lostUpdates, simLog.refused);
}

}  // namespace
}  // namespace tavelo::reliability
