// Runs the BBS simulator on a small board and checks what it leaves: the
// records it appends, their text files, and a write log from which the base
// can be rebuilt byte for byte (the reliability tests rely on that log).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "board_file.h"

namespace tavelo::tools {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::vector<std::string>> LogLines(const fs::path& p) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(Slurp(p));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    lines.push_back(w);
  }
  return lines;
}

class BbsSim : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bbs_sim_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Board board = ParseBoard(
        "hold-counter 1\nheader XYZ\n"
        "message 40\ntype P\nsize 5\ntext\n| one\n"
        "message 42\ntype B\nstatus 64\ntext\n| two\n| lines\n");
    WriteBoard(RenderBoard(board), dir_ / "bbs", false);
    initial_ = Slurp(dir_ / "bbs" / "mail.mb");
  }
  void TearDown() override { fs::remove_all(dir_); }

  int RunSim(const std::string& options) {
    std::string cmd = std::string(TAVELO_BBS_SIM) + " --dir " + (dir_ / "bbs").string() +
                      " --log " + (dir_ / "sim.log").string() +
                      " --every 0.01 --gap 0 --seconds 60 " + options;
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  fs::path dir_;
  std::string initial_;
};

TEST_F(BbsSim, AppendsMessagesAndLogsEveryWriteOfTheBase) {
  ASSERT_EQ(RunSim("--messages 8 --seed 3 --held 50 --rewrite 60 --counter 60 --edit 0 --lock 0"),
            0);
  const std::string base = Slurp(dir_ / "bbs" / "mail.mb");

  // Replaying the logged writes on the first base gives the base as it is.
  std::string replay = initial_;
  int newRecords = 0, rewrites = 0, counterMoves = 0;
  for (const auto& w : LogLines(dir_ / "sim.log")) {
    ASSERT_GE(w.size(), 5u);
    EXPECT_NE(w[1], "error");
    if (w[1] != "write" || w[2] != "mail.mb") continue;
    size_t offset = std::stoul(w[3]), length = std::stoul(w[4]);
    const std::string& hex = w.back();
    ASSERT_EQ(hex.substr(0, 5), "data=");
    ASSERT_EQ(hex.size() - 5, 2 * length);
    if (replay.size() < offset + length) replay.resize(offset + length, '\0');
    for (size_t i = 0; i < length; ++i) {
      replay[offset + i] = static_cast<char>(std::stoi(hex.substr(5 + 2 * i, 2), nullptr, 16));
    }
    newRecords += w[5] == "new-record";
    rewrites += w[5] == "rewrite";
    counterMoves += w[5] == "hold-counter";
  }
  EXPECT_EQ(replay, base);
  EXPECT_EQ(newRecords, 8);
  EXPECT_GT(rewrites, 0);
  EXPECT_GT(counterMoves, 0);
  EXPECT_EQ(base.substr(0, 3), "XYZ");

  // The new messages follow 42 in the slots after it, each last slot cut to
  // its 471 bytes, each with its text file of the record's size.
  ASSERT_EQ(base.size(), 512u * 10 + 471);
  for (int i = 0; i < 8; ++i) {
    bbsfiles::MessageRecord r;
    std::copy_n(base.begin() + 512 * (3 + i), 471, r.bytes.begin());
    EXPECT_EQ(r.MessageNumber(), 43 + i);
    EXPECT_TRUE(r.Status() == 0 || r.Status() == 64);
    std::string text = Slurp(dir_ / "bbs" / std::to_string(43 + i));
    EXPECT_EQ(static_cast<size_t>(r.Size()), text.size());
    EXPECT_EQ(text.substr(0, 2), "R:");
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  }
}

TEST_F(BbsSim, PutsBackEditedFilesAndReleasesLocksWhenItEnds) {
  // Edits and locks last longer than the run: the end must undo them.
  ASSERT_EQ(RunSim("--messages 3 --seed 5 --edit 100 --lock 100 --busy 600"), 0);
  std::map<std::string, int> open;  // file -> deletes minus restores, locks minus unlocks
  bool edited = false, locked = false;
  for (const auto& w : LogLines(dir_ / "sim.log")) {
    if (w[1] == "delete") ++open["edit " + w[2]], edited = true;
    if (w[1] == "write" && w[5] == "edit-done") --open["edit " + w[2]];
    if (w[1] == "lock") ++open["lock " + w[2]], locked = true;
    if (w[1] == "unlock") --open["lock " + w[2]];
  }
  EXPECT_TRUE(edited);
  EXPECT_TRUE(locked);
  for (const auto& [what, count] : open) EXPECT_EQ(count, 0) << what;
  EXPECT_EQ(Slurp(dir_ / "bbs" / "40"), "one\r\n");
  EXPECT_EQ(Slurp(dir_ / "bbs" / "42"), "two\r\nlines\r\n");
  for (int n = 43; n <= 45; ++n) EXPECT_TRUE(fs::exists(dir_ / "bbs" / std::to_string(n))) << n;
}

TEST_F(BbsSim, TimesEachNewMessageOnceItIsWhole) {
  ASSERT_EQ(RunSim("--messages 5 --every-max 0.03 --held 0 --rewrite 0 --counter 0 --edit 0 "
                   "--lock 0 --times " +
                   (dir_ / "times").string()),
            0);
  // One line per message, in the order stored, each written after both the
  // record and the text file of its message (the write log's order).
  std::vector<std::vector<std::string>> times = LogLines(dir_ / "times");
  ASSERT_EQ(times.size(), 5u);
  double last = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(times[i].size(), 2u);
    EXPECT_EQ(times[i][0], std::to_string(43 + i));
    const double t = std::stod(times[i][1]);
    EXPECT_GT(t, last);
    last = t;
    EXPECT_TRUE(fs::exists(dir_ / "bbs" / times[i][0]));
  }
  EXPECT_EQ(Slurp(dir_ / "bbs" / "mail.mb").size(), 512u * 7 + 471);
}

TEST_F(BbsSim, WithoutNewMessagesOnlyRewritesRecords) {
  ASSERT_EQ(RunSim("--new 0 --rewrite 100 --counter 0 --edit 0 --lock 0 --seconds 0.3 "
                   "--times " +
                   (dir_ / "times").string()),
            0);
  int rewrites = 0;
  for (const auto& w : LogLines(dir_ / "sim.log")) {
    if (w[1] != "write") continue;
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ(w[5], "rewrite");
    ++rewrites;
  }
  EXPECT_GT(rewrites, 5);
  EXPECT_EQ(Slurp(dir_ / "bbs" / "mail.mb").size(), initial_.size());
  EXPECT_FALSE(fs::exists(dir_ / "bbs" / "43"));
  EXPECT_EQ(Slurp(dir_ / "times"), "");
}

TEST_F(BbsSim, RefusesUnknownOptions) {
  EXPECT_EQ(RunSim("--messages 1 --held 101"), 2);
  EXPECT_EQ(RunSim("--colour blue"), 2);
  EXPECT_EQ(Slurp(dir_ / "bbs" / "mail.mb"), initial_);
}

}  // namespace
}  // namespace tavelo::tools
