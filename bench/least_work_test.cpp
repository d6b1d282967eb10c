// Runs bench_least_work on tiny boards: the log it writes holds, for each
// message a catch-up reports, its text and 400 bytes of headings, and it
// stops with a message when there is no base.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "bbsfiles/message_base.h"
#include "support/scratch_dir.h"
#include "support/test_board.h"

namespace tavelo::bench {
namespace {

using test::ReadFile;
using test::RecordAt;
using test::ScratchDir;

namespace fs = std::filesystem;
using bbsfiles::MessageRecord;

// Runs the command, returns its exit status and sets *output to what it
// printed (standard output and standard error).
int RunShell(const std::string& command, std::string* output) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  output->clear();
  char chunk[256];
  std::size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) output->append(chunk, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteRecord(const fs::path& basePath, int slot, const MessageRecord& r) {
  std::fstream f(basePath, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(slot - 1) * 512);
  f.write(reinterpret_cast<const char*>(r.bytes.data()),
          static_cast<std::streamsize>(r.bytes.size()));
}

// What a catch-up reports: each record in the whole slots (the last, partly
// written slot is not looked at) with a size above 0 and a text file.
struct Expected {
  long messages = 0;
  std::uintmax_t logBytes = 0;
};
Expected ExpectedOf(const fs::path& dir) {
  const std::string base = ReadFile(dir / "mail.mb");
  const int64_t whole = bbsfiles::WholeSlotCount(static_cast<int64_t>(base.size()));
  Expected e;
  for (int slot = 2; slot <= whole; ++slot) {
    const MessageRecord r = RecordAt(base, slot);
    const fs::path text = dir / std::string(bbsfiles::MessageFileName(r.MessageNumber()));
    if (r.Size() > 0 && fs::exists(text)) {
      ++e.messages;
      e.logBytes += fs::file_size(text) + 400;
    }
  }
  return e;
}

struct LeastWorkCase {
  const char* name;
  std::function<void(const fs::path&)> change;  // what is done to the board first
};

void PrintTo(const LeastWorkCase& c, std::ostream* os) { *os << c.name; }

class LeastWork : public ::testing::TestWithParam<LeastWorkCase> {};

TEST_P(LeastWork, LogsTextAndHeadingsOfEachReportedMessage) {
  ScratchDir dir;
  std::string output;
  ASSERT_EQ(RunShell(std::string(TAVELO_MAKE_BENCH_BOARD) + " --slots 50 " + dir.path(), &output),
            0)
      << output;
  GetParam().change(dir.path());
  const Expected e = ExpectedOf(dir.path());
  ASSERT_GT(e.messages, 30);

  ASSERT_EQ(RunShell("cd " + dir.path() + " && " + TAVELO_LEAST_WORK, &output), 0) << output;
  EXPECT_EQ(fs::file_size(dir / "out.log"), e.logBytes);
  EXPECT_NE(output.find(": " + std::to_string(e.messages) + " messages reported, "),
            std::string::npos)
      << output;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, LeastWork,
    ::testing::Values(
        LeastWorkCase{.name = "AsWritten", .change = [](const fs::path&) {}},
        // A message whose text file is gone is not reported.
        LeastWorkCase{.name = "TextFileRemoved",
                      .change =
                          [](const fs::path& d) {
                            const MessageRecord r = RecordAt(ReadFile(d / "mail.mb"), 10);
                            ASSERT_GT(r.Size(), 0);
                            fs::remove(d /
                                       std::string(bbsfiles::MessageFileName(r.MessageNumber())));
                          }},
        // Nor is one whose record says size 0, though its file is there.
        LeastWorkCase{.name = "RecordOfSizeZero",
                      .change =
                          [](const fs::path& d) {
                            MessageRecord r = RecordAt(ReadFile(d / "mail.mb"), 20);
                            ASSERT_GT(r.Size(), 0);
                            r.SetSize(0);
                            WriteRecord(d / "mail.mb", 20, r);
                          }},
        // The last slot whole: its message is reported as well.
        LeastWorkCase{
            .name = "LastSlotWhole",
            .change = [](const fs::path& d) { fs::resize_file(d / "mail.mb", 50 * 512); }}),
    [](const ::testing::TestParamInfo<LeastWorkCase>& info) { return info.param.name; });

TEST(LeastWork, StopsWithAMessageWithoutABase) {
  ScratchDir dir;
  std::string output;
  EXPECT_EQ(RunShell("cd " + dir.path() + " && " + TAVELO_LEAST_WORK, &output), 1);
  EXPECT_NE(output.find("mail.mb"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(dir / "out.log"));
}

}  // namespace
}  // namespace tavelo::bench
