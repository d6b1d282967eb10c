/*
 * Tests how a log is cut into pages: page 0 holds the newest lines, while the lines inside a page
 * stay in the order of the file. The tests fill a TestLog, hand its reader to a LogPager and
 * compare the numbers, counts or JSON of the page that comes back. The log counts how often it is
 * read, so the cost of a page is tested as well as its content.
 */
#include "web/log_pages.h"

#include "support/charsets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo::web {
namespace {

// A log of `count` lines "line 1" ... and the reads made of it.
struct TestLog {
  std::vector<std::string> lines;
  int reads = 0;

  explicit TestLog(int count) {
    for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
  }
  // The function points back at this log, so the log must outlive it.
  LogReader Reader() {
    return [this](const LineSink& sink) {
      ++reads;
      for (const std::string& l : lines) sink(l);
    };
  }
};

std::vector<int64_t> Numbers(const LogPage& page) {
  std::vector<int64_t> n;
  for (const LogLine& l : page.lines) n.push_back(l.number);
  return n;
}

std::vector<int64_t> Range(int64_t first, int64_t last) {
  std::vector<int64_t> r;
  for (int64_t i = first; i <= last; ++i) r.push_back(i);
  return r;
}

TEST(LogPagesTest, NewestPageFirstInTheFilesOrder) {
  TestLog log(250);
  struct Case {
    int64_t page;
    std::vector<int64_t> numbers;
  };
  // At 100 lines a page, page 2 gets the 50 left over; page 3 is past the end, yet still reports
  // the log's pages and total.
  const Case kCases[] = {
      {0, Range(151, 250)},
      {1, Range(51, 150)},
      {2, Range(1, 50)},
      {3, {}},
  };
  for (const Case& c : kCases) {
    const LogPage p = LogPager(c.page, "", test::Charset("CP437")).Read(log.Reader());
    EXPECT_EQ(Numbers(p), c.numbers) << "page " << c.page;
    EXPECT_EQ(p.pages, 3);
    EXPECT_EQ(p.total, 250);
    if (!p.lines.empty()) {
      EXPECT_EQ(p.lines.front().text, "line " + std::to_string(c.numbers.front()));
    }
  }
}

TEST(LogPagesTest, SearchKeepsMatchingLinesAnyCase) {
  TestLog log(0);
  // Matches keep their place in the whole log (2 and 4), while total and pages count the matches
  // alone.
  log.lines = {"  1041  PN  DL1ABC", "Hello Hans", "BID$: 1041_DK2XY", "hello again", "73"};
  const LogPage p = LogPager(0, "HELLO", test::Charset("CP437")).Read(log.Reader());
  EXPECT_EQ(Numbers(p), (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(p.total, 2);
  EXPECT_EQ(p.pages, 1);
  EXPECT_EQ(p.query, "HELLO");
  const LogPage none = LogPager(0, "nothing", test::Charset("CP437")).Read(log.Reader());
  EXPECT_EQ(none.pages, 0);
  EXPECT_TRUE(none.lines.empty());
}

// A page deep in the log is read twice (to count, then to take) instead of
// keeping every line it passes; both ways give the same page.
TEST(LogPagesTest, DeepPagesReadTwiceAndAgree) {
  const int64_t lines = (LogPager::kOneReadPages + 3) * LogPager::kPageLines + 17;
  TestLog log(static_cast<int>(lines));
  for (int64_t page : {LogPager::kOneReadPages - 1, LogPager::kOneReadPages,
                       LogPager::kOneReadPages + 3, LogPager::kOneReadPages + 4}) {
    log.reads = 0;
    const LogPage p = LogPager(page, "", test::Charset("CP437")).Read(log.Reader());
    // For page kOneReadPages + 3 end is 17, the lines left over, and start is held at 1.
    const int64_t end = lines - page * LogPager::kPageLines;
    const int64_t start = std::max<int64_t>(1, end - LogPager::kPageLines + 1);
    EXPECT_EQ(Numbers(p), end >= 1 ? Range(start, end) : std::vector<int64_t>{}) << "page " << page;
    // A page past the end needs no second read.
    EXPECT_EQ(log.reads, page < LogPager::kOneReadPages || end < 1 ? 1 : 2) << "page " << page;
  }
}

TEST(LogPagesTest, BoardBytesShownAsText) {
  TestLog log(0);
  // In CP437 0x81 is ü and 0xE1 is ß. The e is written \x65 because a plain e would be read as one
  // more digit of the escape before it.
  log.lines = {"Gr\x81\xe1\x65 \x1b[2J"};
  const LogPage p = LogPager(0, "grü", test::Charset("CP437")).Read(log.Reader());
  ASSERT_EQ(p.lines.size(), 1u);
  EXPECT_EQ(LogPageJson(p),
            "{\"page\":0,\"pages\":1,\"total\":1,\"query\":\"grü\",\"lines\":[{\"n\":1,"
            "\"text\":\"Grüße .[2J\"}]}");
}

}  // namespace
}  // namespace tavelo::web
