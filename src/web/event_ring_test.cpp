/*
 * Checks the frame bytes, the two bounds of the ring, the parsing of event ids and the choice of a
 * stream's start. The ring is filled through Append and inspected by FirstId, From and Bytes,
 * while the id and start rules are called directly with numbers, with no ring behind them.
 */
#include "web/event_ring.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelo::web {
namespace {

TEST(EventRingTest, FrameBytes) {
  EXPECT_EQ(EventFrame("r1", 42, "line", "{\"text\":\"x\"}"),
            "id: r1.42\nevent: line\ndata: {\"text\":\"x\"}\n\n");
}

TEST(EventRingTest, KeepsTheNewestWithinCount) {
  // The byte bound is far out of reach, so the count of 3 alone decides what is dropped.
  EventRing ring(3, 1 << 20, "r");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(ring.Append("line", std::to_string(i)), uint64_t(i));
  EXPECT_EQ(ring.FirstId(), 3u);
  EXPECT_EQ(ring.NextId(), 6u);
  const std::vector<Frame> all = ring.From(3, 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(*all[0], "id: r.3\nevent: line\ndata: 3\n\n");
  EXPECT_EQ(*all[2], "id: r.5\nevent: line\ndata: 5\n\n");
  EXPECT_TRUE(ring.From(2, 10).empty()) << "an event dropped is not given";
  EXPECT_TRUE(ring.From(6, 10).empty());
  EXPECT_EQ(ring.From(4, 1).size(), 1u);
}

TEST(EventRingTest, KeepsWithinBytesAndAlwaysTheNewest) {
  EventRing ring(100, 100, "r");
  // Each frame is 88 bytes, 28 around the 60 of data, so one fits into 100 and two do not.
  const std::string big(60, 'x');
  ring.Append("line", big);
  ring.Append("line", big);
  EXPECT_EQ(ring.FirstId(), 2u) << "two such events exceed the bytes";
  EXPECT_LE(ring.Bytes(), 100u);
  ring.Append("line", std::string(500, 'y'));
  EXPECT_EQ(ring.FirstId(), 3u) << "one event longer than the bound stays alone";
  EXPECT_EQ(ring.From(3, 1).size(), 1u);
}

TEST(EventRingTest, EventNumbers) {
  EXPECT_EQ(EventNumberOf("ab12.7", "ab12"), 7u);
  // The largest uint64_t. One more, in the list below, has 20 digits as well, so it is refused for
  // its value and not for its length.
  EXPECT_EQ(EventNumberOf("ab12.18446744073709551615", "ab12"), 18446744073709551615u);
  for (const char* bad : {"ab12.", "ab12.07", "ab12.0", "ab13.7", "ab12-7", "ab12.7x", "ab12. 7",
                          "ab12.18446744073709551616", "7", ""}) {
    EXPECT_FALSE(EventNumberOf(bad, "ab12")) << bad;
  }
}

TEST(EventRingTest, WhereAStreamStarts) {
  struct Case {
    const char* name;
    const char* lastEventId;  // nullptr: a new client
    uint64_t from;
    bool reset;
  };
  // Events 101 to 200 are kept; the replay is 30.
  const Case kCases[] = {
      {"a new client gets the last 30", nullptr, 171, false},
      {"resumes after the one it saw", "run.150", 151, false},
      {"one behind", "run.199", 200, false},
      {"up to date", "run.200", 201, false},
      {"just before the oldest kept", "run.100", 101, false},
      {"missed some: reset", "run.99", 171, true},
      {"from the future: reset", "run.201", 171, true},
      {"another run: reset", "old.150", 171, true},
      {"nonsense: reset", "</script>", 171, true},
  };
  for (const Case& c : kCases) {
    // A std::string cannot be made from nullptr, so a new client gets an unused empty string here
    // and a null pointer in the call.
    const std::string id = c.lastEventId ? c.lastEventId : "";
    const StreamStart s = StartOfStream(101, 201, "run", c.lastEventId ? &id : nullptr, 30);
    EXPECT_EQ(s.from, c.from) << c.name;
    EXPECT_EQ(s.reset, c.reset) << c.name;
  }
  // Before the first event both ids are 1: nothing is replayed and the stream starts at the event
  // to come.
  const StreamStart empty = StartOfStream(1, 1, "run", nullptr, 30);
  EXPECT_EQ(empty.from, 1u);
}

}  // namespace
}  // namespace tavelo::web
