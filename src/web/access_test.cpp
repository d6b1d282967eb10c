/*
 * Checks the rules that decide who may use the web console: reading a bearer token or cookie from
 * a header, how long a session lives, how failed logins slow an address down, and which origins
 * and hosts count as the server's own. The parsing and address tests run tables of inputs against
 * plain functions. The session and throttle tests hold state in one object and move TestClock's
 * now by hand, in milliseconds, so limits are hit to the exact millisecond without sleeping.
 */
#include "web/access.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "web/web_testing.h"

namespace tavelo::web {
namespace {

// The scheme word matches in any case and needs a blank or tab after it, so "Bearerabc" gives
// nothing. Blanks around the token are dropped, and a scheme with no token after it counts as no
// token.
TEST(BearerTokenTest, ByTable) {
  struct Case {
    std::string header;
    std::optional<std::string> token;
  };
  const Case kCases[] = {
      {"Bearer abc", "abc"},       {"bearer abc", "abc"},
      {"BEARER   abc  ", "abc"},   {"Bearer\tabc", "abc"},
      {"Bearer", std::nullopt},    {"Bearer ", std::nullopt},
      {"Bearerabc", std::nullopt}, {"Basic dXNlcjpwYXNz", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    const std::optional<std::string_view> got = BearerToken(c.header);
    // ASSERT, not EXPECT: when the two disagree the test must stop here, since the line below
    // would otherwise read an empty c.token.
    ASSERT_EQ(got.has_value(), c.token.has_value()) << c.header;
    if (got) {
      EXPECT_EQ(std::string(*got), *c.token) << c.header;
    }
  }
}

// The cookie's name must match whole, so a longer name that contains it gives nothing. A name
// without "=" gives no value, while "tavelo_session=" gives one empty value. A repeated cookie
// gives its values in the order sent.
TEST(CookieValuesTest, ByTable) {
  struct Case {
    std::string header;
    std::vector<std::string> values;
  };
  const Case kCases[] = {
      {"tavelo_session=abc", {"abc"}},
      {"a=1; tavelo_session=abc; b=2", {"abc"}},
      {"a=1;tavelo_session = abc ;b=2", {"abc"}},
      {"tavelo_session=\"abc\"", {"abc"}},
      {"tavelo_session=one; tavelo_session=two", {"one", "two"}},
      {"xtavelo_session=abc; tavelo_sessionx=abc", {}},
      {"tavelo_session", {}},
      {";;; =; tavelo_session=", {""}},
      {"", {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> got;
    for (std::string_view v : CookieValues(c.header, "tavelo_session")) got.emplace_back(v);
    EXPECT_EQ(got, c.values) << c.header;
  }
}

TEST(SessionStoreTest, LiveUntilEndedOrOld) {
  TestClock clock;
  CountingRandom random;
  SessionStore sessions(clock, random);
  const std::string a = sessions.Begin();
  const std::string b = sessions.Begin();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(sessions.Live(a));
  // Has the length of a real id but was never begun, so the form of an id alone is not enough.
  EXPECT_FALSE(sessions.Live("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(sessions.Live(""));
  sessions.End(a);
  EXPECT_FALSE(sessions.Live(a));
  EXPECT_TRUE(sessions.Live(b));
  // The clock has not moved since Begin, so b is now kLifetimeMs - 1 old. The successful Live
  // check does not renew it: one millisecond later it is over.
  clock.now += SessionStore::kLifetimeMs - 1;
  EXPECT_TRUE(sessions.Live(b));
  clock.now += 1;
  EXPECT_FALSE(sessions.Live(b));
}

TEST(SessionStoreTest, TheOldestGivesWayWhenFull) {
  TestClock clock;
  CountingRandom random;
  SessionStore sessions(clock, random);
  std::vector<std::string> ids;
  for (size_t i = 0; i < SessionStore::kMostSessions; ++i) {
    ids.push_back(sessions.Begin());
    // Gives each session its own start time, so which one is oldest is beyond doubt. The whole
    // fill must take less than kLifetimeMs, or ids[1] would end by age.
    clock.now += 1;
  }
  const std::string newest = sessions.Begin();
  EXPECT_FALSE(sessions.Live(ids[0]));
  EXPECT_TRUE(sessions.Live(ids[1]));
  EXPECT_TRUE(sessions.Live(newest));
}

// The first kFreeFailures failures cost nothing. The next one costs 1000 ms and each further one
// twice as much up to 32 s, then 60 s, where doubling would give 64; the second 60 shows that the
// wait stays there.
TEST(LoginThrottleTest, WaitsDoubleFromTheFourthFailure) {
  TestClock clock;
  LoginThrottle throttle(clock);
  const std::string a = "192.0.2.7";
  for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) {
    EXPECT_FALSE(throttle.Wait(a));
    throttle.Failed(a);
  }
  EXPECT_FALSE(throttle.Wait(a));
  // Each further failure: the wait that follows it, in seconds.
  for (int64_t seconds : {1, 2, 4, 8, 16, 32, 60, 60}) {
    throttle.Failed(a);
    ASSERT_EQ(throttle.Wait(a), seconds * 1000);
    clock.now += seconds * 1000 - 1;
    // Wait gives the time that remains, not the length of the whole wait.
    ASSERT_EQ(throttle.Wait(a), 1);
    EXPECT_FALSE(throttle.Wait("192.0.2.8")) << "another address waits for nothing";
    clock.now += 1;
    ASSERT_FALSE(throttle.Wait(a));
  }
  // Without this reset the next failure would bring another wait of 60 s.
  throttle.Succeeded(a);
  throttle.Failed(a);
  EXPECT_FALSE(throttle.Wait(a)) << "a right token starts the count again";
}

TEST(LoginThrottleTest, ManyAddressesKeepTheWaitingOnes) {
  TestClock clock;
  LoginThrottle throttle(clock);
  // The <= makes one failure more than the free ones, so this address has a wait to lose. The
  // clock stands still from here on, so the wait cannot simply run out.
  for (int i = 0; i <= LoginThrottle::kFreeFailures; ++i) throttle.Failed("203.0.113.1");
  ASSERT_TRUE(throttle.Wait("203.0.113.1"));
  // Addresses enough to fill the table twice, one failure each.
  for (size_t i = 0; i < 2 * LoginThrottle::kMostAddresses; ++i) {
    throttle.Failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  }
  EXPECT_TRUE(throttle.Wait("203.0.113.1"));
}

TEST(OwnAddressesTest, ByListeningAddress) {
  struct Case {
    const char* name;
    OwnAddresses own;
    std::vector<std::string> origins;
    std::vector<std::string> hosts;
  };
  const Case kCases[] = {
      {"loopback",
       OwnAddressesOf("127.0.0.1", 8787, true, false, ""),
       {"http://127.0.0.1:8787", "http://localhost:8787"},
       {"127.0.0.1:8787", "localhost:8787"}},
      {"IPv6 loopback",
       OwnAddressesOf("[::1]", 8787, true, false, ""),
       {"http://[::1]:8787", "http://localhost:8787"},
       {"[::1]:8787", "localhost:8787"}},
      {"TLS on the usual port",
       OwnAddressesOf("192.0.2.5", 443, false, true, ""),
       {"https://192.0.2.5:443", "https://192.0.2.5"},
       {"192.0.2.5:443", "192.0.2.5"}},
      {"every address, with a name",
       OwnAddressesOf("0.0.0.0", 8443, false, true, "https://bbs.example.org:8443"),
       {"https://bbs.example.org:8443"},
       {"bbs.example.org:8443"}},
      {"a Unix socket behind a proxy",
       OwnAddressesOf("", 0, true, false, "https://bbs.example.org"),
       {"https://bbs.example.org"},
       {"bbs.example.org"}},
      {"a Unix socket alone", OwnAddressesOf("", 0, true, false, ""), {}, {}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.own.origins, c.origins) << c.name;
    EXPECT_EQ(c.own.hosts, c.hosts) << c.name;
  }
}

TEST(OwnAddressesTest, OriginAndHostChecks) {
  const OwnAddresses own = OwnAddressesOf("127.0.0.1", 8787, true, false, "");
  EXPECT_TRUE(IsOwnOrigin(own, "http://127.0.0.1:8787"));
  EXPECT_TRUE(IsOwnOrigin(own, "http://LOCALHOST:8787"));
  EXPECT_FALSE(IsOwnOrigin(own, "https://127.0.0.1:8787"));
  EXPECT_FALSE(IsOwnOrigin(own, "http://127.0.0.1:8788"));
  // The origin must match to its end: a comparison of the beginning alone would accept this one.
  EXPECT_FALSE(IsOwnOrigin(own, "http://127.0.0.1:8787.evil.example"));
  EXPECT_FALSE(IsOwnOrigin(own, "null"));
  EXPECT_FALSE(IsOwnOrigin(own, ""));
  EXPECT_TRUE(IsOwnHost(own, "localhost:8787"));
  EXPECT_FALSE(IsOwnHost(own, "evil.example:8787"));
  EXPECT_FALSE(IsOwnHost(own, "127.0.0.1"));
  // With no known hosts there is nothing to compare with, and any host passes.
  EXPECT_TRUE(IsOwnHost(OwnAddressesOf("", 0, true, false, ""), "anything"));
}

}  // namespace
}  // namespace tavelo::web
