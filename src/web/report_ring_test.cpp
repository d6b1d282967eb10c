/*
 * Checks the ring's pages through their JSON, so that the rows, their order and the next mark are
 * compared together.
 */
#include "web/report_ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavelo::web {
namespace {

// A one-digit seq gives 9 bytes, which the byte bound below counts on.
std::shared_ptr<const std::string> Row(uint64_t seq) {
  return std::make_shared<const std::string>("{\"seq\":" + std::to_string(seq) + "}");
}

TEST(ReportRingTest, PagesNewestFirst) {
  ReportRing ring(100, 1 << 20);
  for (uint64_t s = 1; s <= 10; ++s) ring.Add(s, Row(s));
  struct Case {
    std::optional<uint64_t> before;
    size_t limit;
    std::string json;
  };
  // Before 4 with a limit of 3 takes exactly the rows left, so next is null and not 1. A before
  // past the newest seq starts at the newest.
  const Case kCases[] = {
      {std::nullopt, 3, "{\"reports\":[{\"seq\":10},{\"seq\":9},{\"seq\":8}],\"next\":8}"},
      {8, 3, "{\"reports\":[{\"seq\":7},{\"seq\":6},{\"seq\":5}],\"next\":5}"},
      {3, 5, "{\"reports\":[{\"seq\":2},{\"seq\":1}],\"next\":null}"},
      {4, 3, "{\"reports\":[{\"seq\":3},{\"seq\":2},{\"seq\":1}],\"next\":null}"},
      {1, 5, "{\"reports\":[],\"next\":null}"},
      {1000, 2, "{\"reports\":[{\"seq\":10},{\"seq\":9}],\"next\":9}"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ReportPageJson(ring.Take(c.before, c.limit)), c.json)
        << (c.before ? std::to_string(*c.before) : "none") << " " << c.limit;
  }
}

TEST(ReportRingTest, BoundedByCountAndBytes) {
  ReportRing byCount(4, 1 << 20);
  for (uint64_t s = 1; s <= 9; ++s) byCount.Add(s, Row(s));
  // Rows that were dropped do not count as older ones, so next is null.
  EXPECT_EQ(ReportPageJson(byCount.Take(std::nullopt, 100)),
            "{\"reports\":[{\"seq\":9},{\"seq\":8},{\"seq\":7},{\"seq\":6}],\"next\":null}");

  ReportRing byBytes(100, 25);  // two rows of 9 bytes fit, three do not
  // Row 3 makes 27 bytes, so row 1 goes and 18 remain; rows 4 and 5 each push out one more.
  for (uint64_t s = 1; s <= 5; ++s) byBytes.Add(s, Row(s));
  EXPECT_EQ(ReportPageJson(byBytes.Take(std::nullopt, 100)),
            "{\"reports\":[{\"seq\":5},{\"seq\":4}],\"next\":null}");
}

}  // namespace
}  // namespace tavelo::web
