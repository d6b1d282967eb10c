/*
 * Tests the settings from the inside out: whole listen addresses, IPv6 parsing with its loopback
 * rule, then ReadWebSettings and the origin check. The address table runs as a parameterized test,
 * one test per row, while the other tables are plain loops that name the failing text. Messages
 * are tested as well as results, since they are what a user gets to see when a value is refused.
 */
#include "web/listen_address.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelo::web {
namespace {

// The defaults describe a loopback TCP address, so a row names only what differs. A refused row
// needs just its text and ok = false, because the test returns before it looks at the other
// fields.
struct AddressCase {
  const char* text;
  bool ok;
  ListenAddress::Kind kind = ListenAddress::Kind::kTcp;
  std::string urlHost = "";
  int port = 0;
  bool loopback = true;
};

// Shows the address text as the parameter in GoogleTest's output.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.text; }

class ListenAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(ListenAddressTest, Parses) {
  const AddressCase& c = GetParam();
  std::string problem;
  const std::optional<ListenAddress> a = ParseListenAddress(c.text, &problem);
  // An assertion that ends the test, so a wrongly refused address is not dereferenced below; the
  // problem text is printed to show why.
  ASSERT_EQ(a.has_value(), c.ok) << problem;
  if (!a) {
    // Each refusal must name the variable and repeat the value as given, whichever branch of the
    // parser produced it.
    EXPECT_NE(problem.find(std::string("TAVELO_WEB=") + c.text), std::string::npos) << problem;
    return;
  }
  EXPECT_EQ(a->kind, c.kind);
  // Host and port have no meaning for a Unix or systemd socket, so those rows are checked for kind
  // and loopback only.
  if (c.kind == ListenAddress::Kind::kTcp) {
    EXPECT_EQ(a->UrlHost(), c.urlHost);
    EXPECT_EQ(a->port, c.port);
  }
  EXPECT_EQ(a->Loopback(), c.loopback);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ListenAddressTest,
    testing::Values(
        AddressCase{.text = "127.0.0.1:8787", .ok = true, .urlHost = "127.0.0.1", .port = 8787},
        AddressCase{.text = "127.9.8.7:1", .ok = true, .urlHost = "127.9.8.7", .port = 1},
        AddressCase{.text = "[::1]:8787", .ok = true, .urlHost = "[::1]", .port = 8787},
        AddressCase{.text = "[::ffff:127.0.0.1]:80",
                    .ok = true,
                    .urlHost = "[::ffff:127.0.0.1]",
                    .port = 80},
        AddressCase{.text = "localhost:8787", .ok = true, .urlHost = "127.0.0.1", .port = 8787},
        AddressCase{.text = "192.0.2.5:8443",
                    .ok = true,
                    .urlHost = "192.0.2.5",
                    .port = 8443,
                    .loopback = false},
        AddressCase{.text = "0.0.0.0:8787",
                    .ok = true,
                    .urlHost = "0.0.0.0",
                    .port = 8787,
                    .loopback = false},
        AddressCase{
            .text = "[::]:8787", .ok = true, .urlHost = "[::]", .port = 8787, .loopback = false},
        AddressCase{.text = "[::ffff:192.0.2.1]:8787",
                    .ok = true,
                    .urlHost = "[::ffff:192.0.2.1]",
                    .port = 8787,
                    .loopback = false},
        AddressCase{.text = "[fe80::1]:8787",
                    .ok = true,
                    .urlHost = "[fe80::1]",
                    .port = 8787,
                    .loopback = false},
        AddressCase{
            .text = "unix:/run/tavelo/bbs.sock", .ok = true, .kind = ListenAddress::Kind::kUnix},
        AddressCase{.text = "systemd", .ok = true, .kind = ListenAddress::Kind::kSystemd},
        AddressCase{.text = "8787", .ok = false}, AddressCase{.text = "127.0.0.1", .ok = false},
        AddressCase{.text = "127.0.0.1:", .ok = false},
        AddressCase{.text = "127.0.0.1:0",
                    .ok = true,
                    .kind = ListenAddress::Kind::kTcp,
                    .urlHost = "127.0.0.1",
                    .port = 0,
                    .loopback = true},
        AddressCase{.text = "127.0.0.1:00", .ok = false},
        AddressCase{.text = "127.0.0.1:65536", .ok = false},
        AddressCase{.text = "127.0.0.1:08787", .ok = false},
        AddressCase{.text = "127.0.0.1:87a", .ok = false},
        AddressCase{.text = "127.0.0.01:8787", .ok = false},
        AddressCase{.text = "127.0.0.256:8787", .ok = false},
        AddressCase{.text = "127.0.0:8787", .ok = false},
        AddressCase{.text = "::1:8787", .ok = false}, AddressCase{.text = "[::1]8787", .ok = false},
        AddressCase{.text = "[::1:8787", .ok = false},
        AddressCase{.text = "example.org:8787", .ok = false},
        AddressCase{.text = "unix:", .ok = false}));

// Each row gives the parser's verdict and, for a valid address, whether it is loopback; the last
// field means nothing in a refused row.
TEST(Ipv6Test, ByTable) {
  struct Case {
    const char* text;
    bool ok;
    bool loopback;
  };
  const Case kCases[] = {
      {"::1", true, true},
      {"0:0:0:0:0:0:0:1", true, true},
      {"::", true, false},
      {"::0:1", true, true},
      {"1::", true, false},
      {"1:2:3:4:5:6:7:8", true, false},
      {"1:2:3:4:5:6:7::", true, false},
      {"::ffff:127.1.2.3", true, true},
      {"::ffff:7f00:1", true, true},
      {"::127.0.0.1", true, false},  // IPv4-compatible, not mapped: not loopback
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1::2::3", false, false},
      {"12345::1", false, false},
      {":1", false, false},
      {"1:", false, false},
      {"1:2:3:4:5:6:7", false, false},
      {"::g", false, false},
      {"1.2.3.4::", false, false},
      {"", false, false},
  };
  for (const Case& c : kCases) {
    // Left uninitialized, and ParseIpv6 does not write to it on failure, so it may be read only
    // when the row is valid.
    std::array<uint8_t, 16> b;
    ASSERT_EQ(ParseIpv6(c.text, &b), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(IsLoopbackIpv6(b), c.loopback) << c.text;
    }
  }
}

// Off is a valid result with enabled false; an empty optional would mean an error.
TEST(WebSettingsTest, UnsetIsOff) {
  std::string problem;
  // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
  // the list's type impossible to deduce.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    const std::optional<WebSettings> s =
        ReadWebSettings(value, nullptr, nullptr, nullptr, nullptr, &problem);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->enabled);
  }
}

TEST(WebSettingsTest, AnotherAddressNeedsTls) {
  std::string problem;
  EXPECT_FALSE(ReadWebSettings("192.0.2.5:8787", nullptr, nullptr, nullptr, nullptr, &problem));
  // Compares the whole line, so a change to the wording in NotLoopbackProblem has to be made here
  // too.
  EXPECT_EQ(problem,
            "TAVELO_WEB=192.0.2.5:8787 is not a loopback address: the web console serves other "
            "machines only over TLS (set TAVELO_WEB_CERT and TAVELO_WEB_KEY), or through a reverse "
            "proxy in front of a loopback address");
  // The same address passes once both files are named. The paths are only stored, so the files
  // need not exist.
  const std::optional<WebSettings> tls =
      ReadWebSettings("192.0.2.5:8787", "/etc/tavelo/cert.pem", "/etc/tavelo/key.pem", nullptr,
                      "https://bbs.example.org:8787", &problem);
  ASSERT_TRUE(tls) << problem;
  EXPECT_TRUE(tls->Tls());
  EXPECT_EQ(tls->origin, "https://bbs.example.org:8787");
  // An empty key counts as not given. Half a pair is an error even on a loopback address, which
  // would need no TLS.
  EXPECT_FALSE(
      ReadWebSettings("127.0.0.1:8787", "/etc/tavelo/cert.pem", "", nullptr, nullptr, &problem));
  EXPECT_EQ(problem, "TAVELO_WEB_CERT and TAVELO_WEB_KEY go together: name both, or neither");
}

TEST(WebSettingsTest, Origins) {
  for (const char* good : {"https://bbs.example.org", "http://127.0.0.1:8787", "https://[::1]:8443",
                           "https://b-b.example"}) {
    EXPECT_TRUE(IsOrigin(good)) << good;
  }
  // Port 0 is refused here although a listen address may have it: IsOrigin goes straight to
  // ParsePort, which starts at 1.
  for (const char* bad :
       {"bbs.example.org", "https://bbs.example.org/", "https://bbs.example.org/x",
        "ftp://bbs.example.org", "https://", "https://bbs:0", "https://bbs:", "https://b b",
        "https://[::1", "javascript:alert(1)"}) {
    EXPECT_FALSE(IsOrigin(bad)) << bad;
  }
  // A bad origin fails the settings as a whole, even with a good address.
  std::string problem;
  EXPECT_FALSE(
      ReadWebSettings("127.0.0.1:8787", nullptr, nullptr, nullptr, "bbs.example.org", &problem));
  EXPECT_NE(problem.find("TAVELO_WEB_ORIGIN=bbs.example.org is not an origin"), std::string::npos);
}

}  // namespace
}  // namespace tavelo::web
