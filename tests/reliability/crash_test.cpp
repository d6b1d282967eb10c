// The one-shot catch-up killed with SIGKILL at random moments and started
// again, as a machine that loses power would do to it. After every kill the
// state file must be whole and must never name a message whose report block
// is not complete in the log; in the end every message has a complete block,
// in order, repeats allowed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bbs_board.h"
#include "support/child_process.h"

namespace tavelo::reliability {
namespace {

constexpr unsigned kSeed = 4242;
constexpr int kFirstCatchUp = 2000;  // messages of the first, long catch-up
constexpr int kMinKills = 60;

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

TEST(CrashConsistency, KilledAtRandomMomentsNothingIsLost) {
  ScratchDir dir;
  GrowingBoard board(dir.path());
  board.Add(kFirstCatchUp);
  const fs::path logPath = dir / "REPORT.LOG";
  std::mt19937 rng(kSeed);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };

  long state = 0;
  int kills = 0, completions = 0, runs = 0, batch = kFirstCatchUp;
  // How long a whole catch-up takes, as far as the test has seen: it only
  // spreads the kills over the run, nothing is decided by it.
  double estimateMs = 400;
  std::set<std::string> stray;
  while (kills < kMinKills || state != board.newest()) {
    if (state == board.newest()) {
      batch = std::uniform_int_distribution<int>(20, 150)(rng);
      board.Add(batch);
    }
    const std::string before = ReadFile(logPath);
    const long stateBefore = state;
    // Half the kills anywhere in the run, half near its end, where the log
    // is written out and the state file replaced.
    const double delay =
        uniform(0, 1) < 0.5 ? uniform(0, 1.3) * estimateMs : uniform(0.8, 1.15) * estimateMs;
    const auto start = std::chrono::steady_clock::now();
    ChildProcess run({{ProgramPath(), "/S", "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
    ++runs;
    if (!run.Wait(static_cast<int>(delay))) {
      run.Signal(SIGKILL);
      ASSERT_TRUE(run.Wait(30000));
    }
    const double tookMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const bool killed = run.TermSignal() == SIGKILL;
    if (killed) {
      ++kills;
    } else {
      ++completions;
      ASSERT_TRUE(run.Exited()) << run.Describe();
      EXPECT_EQ(run.ExitCode(), 0) << run.Errors();
      EXPECT_EQ(run.Output(), "");
      EXPECT_EQ(run.Errors(), "");
    }

    // The state file is whole: the old number or the newest.
    const std::string stateText = ReadFile(dir / "TAVELO.dat");
    ASSERT_TRUE(ParseState(stateText, &state)) << "run " << runs << " (" << run.Describe()
                                               << "): state file holds \"" << stateText << "\"";
    ASSERT_TRUE(state == stateBefore || state == board.newest())
        << "run " << runs << ": state " << state << " after " << stateBefore;

    // The log grew only at its end, by whole blocks of the next messages.
    const std::string log = ReadFile(logPath);
    ASSERT_GE(log.size(), before.size());
    ASSERT_EQ(log.compare(0, before.size(), before), 0) << "run " << runs << " changed old bytes";
    long complete = 0;
    std::string fault;
    ASSERT_TRUE(
        CheckRunOutput(board, log.substr(before.size()), stateBefore + 1, &complete, &fault))
        << "run " << runs << " (" << run.Describe() << "): " << fault;
    // The state file never names a message whose block is not whole on disk.
    if (state != stateBefore) {
      ASSERT_EQ(stateBefore + complete, state) << "run " << runs << " (" << run.Describe() << ")";
    }
    if (!killed) {
      ASSERT_EQ(state, board.newest()) << "run " << runs << " ended early";
    }

    for (const std::string& s : StrayFiles(dir.path())) stray.insert(s);
    if (killed) {
      // The catch-up takes longer than the test thought. The share of the
      // log written so far tells roughly how much longer (the first messages
      // of a catch-up take the longest: their scans are the longest).
      long expectedBytes = 0;
      for (long n = stateBefore + 1; n <= board.newest(); ++n) {
        expectedBytes += static_cast<long>(board.Expected(n).bytes.size());
      }
      const double written = static_cast<double>(log.size() - before.size());
      estimateMs = std::max(estimateMs * 1.2,
                            written > 0 ? delay * static_cast<double>(expectedBytes) / written : 0);
    } else {
      estimateMs = std::max(5.0, tookMs * 0.9);
    }
    ASSERT_LT(runs, 2000) << "the catch-up makes no progress";
  }

  // A last run finds nothing new and leaves the number as it is.
  ChildProcess last({{ProgramPath(), "/S", "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  ASSERT_TRUE(last.Wait(60000));
  EXPECT_EQ(last.Describe(), "exit 0");
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), std::to_string(board.newest()) + "\r\n");
  CheckWholeLog(board, ReadFile(logPath), board.newest());
  RecordProperty("runs", runs);
  RecordProperty("kills", kills);
  RecordProperty("messages", static_cast<int>(board.newest()));
  std::string strayNames;
  for (const std::string& s : stray) strayNames += s + " ";
  RecordProperty("stray_files", strayNames);
  std::printf("%d runs, %d killed, %d whole catch-ups, %ld messages; stray files: %s\n", runs,
              kills, completions, board.newest(), strayNames.empty() ? "none" : strayNames.c_str());
}

}  // namespace
}  // namespace tavelo::reliability
