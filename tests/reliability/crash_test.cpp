// The one-shot catch-up killed with SIGKILL at chosen points of its run and
// started again, as a machine that loses power would do to it. After every
// kill the state file must be whole and must never name a message whose
// report block is not complete in the log; in the end every message has a
// complete block, in order, repeats allowed.
//
// The program runs under the test's ptrace, and the kill points are its own
// system calls: a seed picks for each run the call before which it is
// killed, or a write it makes only in part before it is killed. So the same
// seed kills the same build at the same points on every run: a failure
// prints its seed, and TAVELO_CRASH_SEED=<seed> runs those kills again.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbs_board.h"
#include "support/child_process.h"

namespace tavelo::reliability {
namespace {

constexpr int kFirstCatchUp = 2000;  // messages of the first, long catch-up
constexpr int kMinKills = 60;
constexpr int kRunBoundMs = 120000;  // a bound, not a measurement

const std::string kBlockStart = kSeparator + "\r\n  Msg# ";

TestMessage MessageNumber(long n) {
  static const char* kTo[] = {"ALL", "WX", "SYSOP", "DL1ABC", "AMSAT"};
  static const char* kFrom[] = {"DK2XY", "DL5QRS", "G4PQR"};
  TestMessage m = StoredMessage();
  m.number = static_cast<uint16_t>(n);
  m.type = "PBT"[n % 3];
  m.to = kTo[n % 5];
  m.from = kFrom[n % 3];
  m.atBbs = "DB0DEM";
  m.subject =
      "Catch-up message " + std::to_string(n) + (n % 4 == 0 ? " with a longer subject" : "");
  m.bid = std::to_string(n) + "_DB0DEM";
  m.hier = "#BAY.DEU.EU";
  m.stampNumber = static_cast<int16_t>(n % 30000);
  m.readCount = static_cast<int16_t>(n % 7);
  m.lines.push_back("R:930215/0845z @:DB0DEM.#BAY.DEU.EU #:" + std::to_string(n));
  for (long i = 0; i <= n % 4; ++i) {
    m.lines.push_back("Line " + std::to_string(i + 1) + " of message " + std::to_string(n) + ".");
  }
  return m;
}

// A BBS directory that grows as the BBS stores messages: text first, then
// the record in a whole slot of its own.
class GrowingBoard {
 public:
  explicit GrowingBoard(const fs::path& dir) : dir_(dir) {
    WriteFile(dir_ / "mail.mb", std::string(bbsfiles::kSlotLength, '\0'));
    WriteFile(dir_ / "TAVELO.dat", "0\r\n");
  }
  void Add(int count) {
    std::string slots;
    for (int i = 0; i < count; ++i) {
      TestMessage m = MessageNumber(++newest_);
      WriteFile(dir_ / std::to_string(newest_), TextOf(m));
      std::string slot = MakeBase({m}, 0).substr(bbsfiles::kSlotLength);
      slots += slot;
      expected_.push_back(ReportBlockOf(MakeRecord(m), TextOf(m), 0, false));
    }
    AppendFile(dir_ / "mail.mb", slots);
  }
  long newest() const { return newest_; }
  const ExpectedBlock& Expected(long n) const { return expected_.at(static_cast<size_t>(n - 1)); }

 private:
  fs::path dir_;
  long newest_ = 0;
  std::vector<ExpectedBlock> expected_;
};

// One line of decimal digits and CR LF, as the monitor writes it.
bool ParseState(const std::string& s, long* value) {
  if (s.size() < 3 || s.substr(s.size() - 2) != "\r\n") return false;
  std::string digits = s.substr(0, s.size() - 2);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stol(digits);
  return true;
}

// Checks the log bytes one run appended: the blocks of `first`, first + 1,
// ... in order, each complete but the last, which may be cut short. Gives
// the number of complete blocks, or a description of the fault.
bool CheckRunOutput(const GrowingBoard& board, const std::string& added, long first, long* complete,
                    std::string* fault) {
  *complete = 0;
  size_t at = 0;
  for (long n = first; at < added.size(); ++n) {
    if (n > board.newest()) {
      *fault = "a block after the newest message at byte " + std::to_string(at);
      return false;
    }
    const ExpectedBlock& e = board.Expected(n);
    std::string_view rest(added.data() + at, added.size() - at);
    if (rest.size() >= e.bytes.size() &&
        MatchBlock(e, rest.substr(0, e.bytes.size())) == BlockMatch::kComplete) {
      ++*complete;
      at += e.bytes.size();
      continue;
    }
    if (MatchBlock(e, rest) != BlockMatch::kPrefix) {
      *fault = "the block of message " + std::to_string(n) + " at byte " + std::to_string(at) +
               " is neither whole nor cut short: " + std::string(rest.substr(0, 200));
      return false;
    }
    return true;  // cut short by the kill: the run's last bytes
  }
  return true;
}

// The whole log: every block is whole or cut short where a run was killed,
// none names a number beyond the next after the highest complete one, and
// every number from 1 to `last` has a complete block.
void CheckWholeLog(const GrowingBoard& board, const std::string& log, long last) {
  std::set<long> complete;
  long highest = 0;
  size_t at = 0;
  while (at < log.size()) {
    size_t next = log.find(kBlockStart, at + 1);
    std::string_view seg(log.data() + at, (next == std::string::npos ? log.size() : next) - at);
    const size_t numberAt = kSeparator.size() + 2 + 58;
    if (seg.size() < numberAt + 6) {
      // Cut before the end of its number: the start that every block has,
      // then blanks and digits.
      const size_t common = std::min(seg.size(), numberAt);
      ASSERT_EQ(seg.substr(0, common), std::string_view(board.Expected(1).bytes).substr(0, common))
          << "at byte " << at;
      ASSERT_EQ(seg.find_first_not_of(" 0123456789", common), std::string_view::npos)
          << "at byte " << at;
    } else {
      long n = std::stol(std::string(seg.substr(numberAt, 6)));
      ASSERT_GE(n, 1) << "at byte " << at;
      ASSERT_LE(n, highest + 1) << "a block skipped ahead, at byte " << at;
      const ExpectedBlock& e = board.Expected(n);
      if (seg.size() >= e.bytes.size() &&
          MatchBlock(e, seg.substr(0, e.bytes.size())) == BlockMatch::kComplete) {
        complete.insert(n);
        highest = std::max(highest, n);
        // What follows a whole block up to the next run is a separator cut short.
        std::string_view tail = seg.substr(e.bytes.size());
        ASSERT_EQ(tail, std::string_view(kBlockStart).substr(0, tail.size())) << "at byte " << at;
      } else {
        ASSERT_EQ(MatchBlock(e, seg), BlockMatch::kPrefix) << "message " << n << " at byte " << at;
      }
    }
    at = next == std::string::npos ? log.size() : next;
  }
  for (long n = 1; n <= last; ++n) ASSERT_TRUE(complete.count(n)) << "no whole block for " << n;
}

// TAVELO_CRASH_SEED when it is set, else a new seed for every run of the test.
bool SeedOfThisRun(unsigned* seed, std::string* fault) {
  const char* given = std::getenv("TAVELO_CRASH_SEED");
  if (given == nullptr || *given == '\0') {
    *seed = std::random_device{}();
    return true;
  }
  const std::string text = given;
  if (text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(text) > 0xFFFFFFFFull) {
    *fault = "TAVELO_CRASH_SEED must be a whole number from 0 to 4294967295, not \"" + text + "\"";
    return false;
  }
  *seed = static_cast<unsigned>(std::stoull(text));
  return true;
}

bool IsWrite(uint64_t number) { return number == SYS_write || number == SYS_pwrite64; }
bool IsSync(uint64_t number) { return number == SYS_fsync || number == SYS_fdatasync; }

// Where one run is killed, counted in the program's own system calls from a
// point every run has: its start, its n-th write (the report blocks, in
// writes of whole blocks of up to 64 KiB, then the new state file's line),
// or its first sync (the log's, which begins the end of the cycle: the log
// made durable, the state file replaced). Each kind covers the runs that end
// too soon to reach the point.
struct KillPlan {
  enum class Anchor : uint8_t { kStart, kWrite, kSync };
  Anchor anchor = Anchor::kStart;
  long nth = 1;     // kWrite: which write, from 1
  long after = 0;   // killed before the call this many calls after the anchor
  double cut = -1;  // kWrite, 0 calls after: the share of its bytes it writes first

  std::string Describe() const {
    const std::string calls = std::to_string(after) + " calls after ";
    switch (anchor) {
      case Anchor::kStart: return "killed before call " + std::to_string(after + 1);
      case Anchor::kSync: return "killed " + calls + "the first sync";
      case Anchor::kWrite: break;
    }
    if (cut >= 0) {
      return "write " + std::to_string(nth) + " cut to " +
             std::to_string(static_cast<int>(cut * 100)) + "% of its bytes, then killed";
    }
    return "killed " + calls + "write " + std::to_string(nth);
  }
};

// `writes`: about how many writes the run makes.
KillPlan DrawPlan(std::mt19937& rng, long writes) {
  auto uniform = [&](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); };
  const double kind = std::uniform_real_distribution<double>(0, 1)(rng);
  // A fifth of the writes asked for lie beyond the run's last one.
  writes = writes * 5 / 4 + 1;
  KillPlan p;
  if (kind < 0.1) {
    p.anchor = KillPlan::Anchor::kStart;
    p.after = uniform(0, 600);
  } else if (kind < 0.5) {
    p.anchor = KillPlan::Anchor::kWrite;
    p.nth = uniform(1, writes);
    p.after = uniform(0, 20);
  } else if (kind < 0.7) {
    p.anchor = KillPlan::Anchor::kWrite;
    p.nth = uniform(1, writes);
    p.cut = std::uniform_real_distribution<double>(0, 1)(rng);
  } else {
    p.anchor = KillPlan::Anchor::kSync;
    p.after = uniform(0, 40);
  }
  return p;
}

// The trace's step at each call of a run killed by `plan`. Until its anchor
// the run is stopped only at writes and syncs (TracedCalls); from there on
// at every call.
class Killer {
 public:
  explicit Killer(const KillPlan& plan) : plan_(plan), left_(plan.after) {}

  std::vector<uint64_t> TracedCalls() const {
    if (plan_.anchor == KillPlan::Anchor::kStart) return {};
    return {SYS_write, SYS_pwrite64, SYS_fsync, SYS_fdatasync};
  }

  TraceStep At(const SystemCall& call) {
    if (!anchored_) {
      switch (plan_.anchor) {
        case KillPlan::Anchor::kStart: anchored_ = true; break;
        case KillPlan::Anchor::kWrite:
          anchored_ = IsWrite(call.number) && ++writes_ == plan_.nth;
          break;
        case KillPlan::Anchor::kSync: anchored_ = IsSync(call.number); break;
      }
      if (!anchored_) return {};
    } else {
      --left_;
    }
    if (left_ > 0) return {.kind = TraceStep::Kind::kWatchEveryCall};
    if (plan_.cut >= 0) {
      const double bytes = std::floor(plan_.cut * static_cast<double>(call.args[2]));
      return {.kind = TraceStep::Kind::kCutWriteAndKill, .bytes = static_cast<uint64_t>(bytes)};
    }
    return {.kind = TraceStep::Kind::kKillBefore};
  }

 private:
  KillPlan plan_;
  long writes_ = 0;
  bool anchored_ = false;
  long left_;  // calls still to go after the anchor
};

TEST(CrashConsistency, KilledAtRandomMomentsNothingIsLost) {
  unsigned seed = 0;
  std::string seedFault;
  ASSERT_TRUE(SeedOfThisRun(&seed, &seedFault)) << seedFault;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (TAVELO_CRASH_SEED=" + std::to_string(seed) +
               " kills the same build at the same points again)");
  RecordProperty("seed", std::to_string(seed));
  ScratchDir dir;
  GrowingBoard board(dir.path());
  board.Add(kFirstCatchUp);
  const fs::path logPath = dir / "REPORT.LOG";
  std::mt19937 rng(seed);

  long state = 0;
  int kills = 0, cutWrites = 0, completions = 0, runs = 0;
  std::set<std::string> stray;
  while (kills < kMinKills || state != board.newest()) {
    if (state == board.newest()) board.Add(std::uniform_int_distribution<int>(20, 150)(rng));
    const std::string before = ReadFile(logPath);
    const long stateBefore = state;
    // The log's writes of whole blocks of up to 64 KiB, then the state's.
    std::size_t pendingBytes = 0;
    for (long n = state + 1; n <= board.newest(); ++n)
      pendingBytes += board.Expected(n).bytes.size();
    const KillPlan plan = DrawPlan(rng, static_cast<long>(pendingBytes / (64 * 1024)) + 2);
    ++runs;
    Killer killer(plan);
    ChildProcess run(SpawnOptions{.argv = {ProgramPath(), "/S", "/O:REPORT.LOG"},
                                  .dir = dir.path(),
                                  .env = {"TZ=UTC"},
                                  .traced = true,
                                  .tracedCalls = killer.TracedCalls()});
    const TraceEnd end =
        run.RunTraced([&](const SystemCall& call) { return killer.At(call); }, kRunBoundMs);
    if (end == TraceEnd::kNotTraced) {
      GTEST_SKIP() << "the system does not let the test trace the program (ptrace), which is how "
                      "it picks the points to kill it at";
    }
    const std::string where =
        "run " + std::to_string(runs) + " (" + plan.Describe() + ", " + run.Describe() + ")";
    ASSERT_NE(end, TraceEnd::kTimedOut) << where << ": still running after the bound";
    const bool killed = end == TraceEnd::kKilled;
    if (killed) {
      ++kills;
      cutWrites += plan.cut >= 0 ? 1 : 0;
    } else {
      ++completions;
      ASSERT_TRUE(run.Exited()) << where;
      EXPECT_EQ(run.ExitCode(), 0) << where << ": " << run.Errors();
      EXPECT_EQ(run.Output(), "") << where;
      EXPECT_EQ(run.Errors(), "") << where;
    }

    // The state file is whole: the old number or the newest.
    const std::string stateText = ReadFile(dir / "TAVELO.dat");
    ASSERT_TRUE(ParseState(stateText, &state))
        << where << ": state file holds \"" << stateText << "\"";
    ASSERT_TRUE(state == stateBefore || state == board.newest())
        << where << ": state " << state << " after " << stateBefore;

    // The log grew only at its end, by whole blocks of the next messages.
    const std::string log = ReadFile(logPath);
    ASSERT_GE(log.size(), before.size()) << where;
    ASSERT_EQ(log.compare(0, before.size(), before), 0) << where << " changed old bytes";
    long complete = 0;
    std::string fault;
    ASSERT_TRUE(
        CheckRunOutput(board, log.substr(before.size()), stateBefore + 1, &complete, &fault))
        << where << ": " << fault;
    // The state file never names a message whose block is not whole on disk.
    if (state != stateBefore) {
      ASSERT_EQ(stateBefore + complete, state) << where;
    }
    if (!killed) {
      ASSERT_EQ(state, board.newest()) << where << " ended early";
    }

    for (const std::string& s : StrayFiles(dir.path())) stray.insert(s);
    ASSERT_LT(runs, 2000) << "the catch-up makes no progress";
  }

  // A last run, untraced, finds nothing new and leaves the number as it is.
  ChildProcess last({{ProgramPath(), "/S", "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  ASSERT_TRUE(last.Wait(60000));
  EXPECT_EQ(last.Describe(), "exit 0");
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), std::to_string(board.newest()) + "\r\n");
  CheckWholeLog(board, ReadFile(logPath), board.newest());
  // What a kill left beside the state file (its temporary under the fixed
  // name) the next start removed.
  EXPECT_EQ(StrayFiles(dir.path()), std::vector<std::string>{});
  RecordProperty("runs", runs);
  RecordProperty("kills", kills);
  RecordProperty("messages", static_cast<int>(board.newest()));
  std::string strayNames;
  for (const std::string& s : stray) strayNames += s + " ";
  RecordProperty("stray_files", strayNames);
  std::printf(
      "seed %u: %d runs, %d killed (%d in a write cut short), %d whole catch-ups, %ld messages; "
      "stray files: %s\n",
      seed, runs, kills, cutWrites, completions, board.newest(),
      strayNames.empty() ? "none" : strayNames.c_str());
}

}  // namespace
}  // namespace tavelo::reliability
