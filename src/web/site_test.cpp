/*
 * Drives Site directly, without a socket: a fixture builds plain requests, passes them to Begin
 * and checks the reply that comes back. A table covers what one request shows by itself (kind of
 * reply, status, headers), while the later tests follow sequences, in which a login's cookie goes
 * into the next request, or a ticket from Begin is settled after the fake board has served the
 * console. Time moves when a test adds to the clock, so deadlines and heartbeats are checked to
 * the millisecond. Every test builds its own fixture, so sessions, failed logins, tickets and
 * event numbers do not carry over from one to the next.
 */
#include "web/site.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/charsets.h"
#include "web/fake_board.h"
#include "web/web_testing.h"

namespace tavelo::web {
namespace {

// Letters and digits only, so the tests can append it to "token=" in a form's body without
// percent-escaping it.
const std::string kToken = "5f1c0e7a9b3d4c2e8f6a1b0c9d8e7f6a";
// Must agree in scheme, address and port with TestConfig and with the Host that Request adds. It
// is the origin without TLS; the TLS login spells out its https one.
const std::string kOrigin = "http://127.0.0.1:8787";

// How Send signs a request. With kNone the request keeps just the headers the case gave it, which
// is how a case brings its own Authorization line. kStaleCookie has the form of a session but was
// not handed out by the site.
enum class Auth : uint8_t { kNone, kBearer, kWrongBearer, kCookie, kStaleCookie };

// Sets the addresses and the token and leaves the rest of SiteConfig at its defaults. The numbers
// expected below, such as 10'000 and 20'000 ms, a Retry-After of 5 and the body limit of 8192, are
// those defaults, so changing one there changes what these tests must expect.
SiteConfig TestConfig(bool tls = false) {
  SiteConfig c;
  c.own = OwnAddressesOf("127.0.0.1", 8787, true, tls, "");
  c.token = kToken;
  return c;
}

// A site with all it depends on, wired to a fake board that plays the monitor. Nothing runs in the
// background: a request waits until the test itself calls board.Serve() or takes it from the
// console.
class SiteFixture {
 public:
  // Without logFile the requests about the log are refused with 409. With tls the site expects an
  // https Origin and uses the other cookie name, so LogIn, which sends kOrigin, suits only a
  // fixture without it.
  explicit SiteFixture(WebConsole::Limits limits = {}, bool logFile = true, bool tls = false)
      : console(test::Charset("CP437"), "run", limits),
        board(console, logFile),
        site(console, TestConfig(tls), clock, random) {}

  // Makes the request as a server would hand it over: the target is cut at its first "?" and
  // neither half is decoded, since decoding and refusing bad escapes is what the cases put to the
  // test.
  static HttpRequest Request(std::string method, std::string_view target,
                             std::vector<Header> headers = {}, std::string body = "") {
    HttpRequest r;
    r.method = std::move(method);
    const size_t q = target.find('?');
    r.path = std::string(target.substr(0, q));
    // "/api/log?q=a" becomes the path "/api/log" and the query "q=a"; without a "?" the query
    // stays empty.
    if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
    r.headers = std::move(headers);
    // Added only where the case has no Host of its own, so the cases with a foreign Host or with
    // two of them reach the site unchanged.
    if (FindHeader(r.headers, "Host") == nullptr) r.headers.emplace_back("Host", "127.0.0.1:8787");
    r.body = std::move(body);
    r.peer = "127.0.0.1";
    return r;
  }

  // Logs in by the form; the session's cookie value.
  std::string LogIn() {
    // A request of its own, so the caller's method, body and headers are left alone. It needs the
    // fixture's own address not to be throttled at that moment.
    const Site::Reply r =
        site.Begin(Request("POST", "/login", {{"Origin", kOrigin}}, "token=" + kToken));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(r.response.status, 303);
    const std::string* cookie = FindHeader(r.response.headers, "Set-Cookie");
    if (cookie == nullptr) return "";
    // From "tavelo_session=abc; Path=/" this takes "abc": it starts after the first "=", which
    // ends the name, and stops at the first ";", before the attributes with their own "=" signs.
    const size_t start = cookie->find('=') + 1;
    return cookie->substr(start, cookie->find(';') - start);
  }

  // Takes the request by value, because it adds the credentials to it. They come after the case's
  // own headers, so an Origin or Last-Event-ID given by the case is kept beside them.
  Site::Reply Send(HttpRequest r, Auth auth) {
    switch (auth) {
      case Auth::kNone: break;
      case Auth::kBearer: r.headers.emplace_back("Authorization", "Bearer " + kToken); break;
      case Auth::kWrongBearer:
        // As long as the right token, so the refusal cannot come from the length alone.
        r.headers.emplace_back("Authorization", "Bearer " + std::string(32, 'f'));
        break;
      // Logs in on this same fixture first, so that the session is one this site's store knows; a
      // cookie from another fixture would not do.
      case Auth::kCookie: r.headers.emplace_back("Cookie", "tavelo_session=" + LogIn()); break;
      case Auth::kStaleCookie:
        r.headers.emplace_back("Cookie", "tavelo_session=0123456789abcdef0123456789abcdef");
        break;
    }
    return site.Begin(r);
  }

  // Members are built in the order they are declared, and the site's constructor takes references
  // to the console, the clock and the random source. Those must stay above it, and the console
  // above the board; the reverse order on destruction then takes the site down first.
  TestClock clock;
  CountingRandom random;
  WebConsole console;
  FakeBoard board;
  Site site;
};

// ---- the table of requests

enum class Outcome : uint8_t { kRespond, kWait, kStream };

// One request and what must come of it. The defaults describe a GET answered with 200, so a case
// names just what differs. The cases use designated initializers, which must follow the order of
// these fields, so moving a field breaks them. The status is compared only when the outcome is
// kRespond.
struct RequestCase {
  const char* name;
  std::string method = "GET";
  std::string target;
  std::vector<Header> headers = {};
  std::string body = "";
  Auth auth = Auth::kNone;
  Outcome outcome = Outcome::kRespond;
  int status = 200;
  Header header = {};  // a header the answer must carry ("" for none)
};

// GoogleTest finds this by the argument's type and prints the case's name when it fails, instead
// of the raw bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class SiteRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(SiteRequestTest, StatusAndHeaders) {
  const RequestCase& c = GetParam();
  // A new site for each case, so that the wrong tokens of some cases do not add up in the throttle
  // and turn a later 401 into a 429.
  SiteFixture f;
  const Site::Reply reply =
      f.Send(SiteFixture::Request(c.method, c.target, c.headers, c.body), c.auth);
  // ASSERT, since the rest reads fields that have a meaning only for the right kind. The message
  // shows the status and body, which tell which check refused a request that should have waited or
  // streamed.
  ASSERT_EQ(reply.kind, c.outcome == Outcome::kRespond ? Site::Reply::Kind::kRespond
                        : c.outcome == Outcome::kWait  ? Site::Reply::Kind::kWait
                                                       : Site::Reply::Kind::kStream)
      << reply.response.status << " " << reply.response.body;
  // A waiting reply carries a ticket and no response yet, so there are no headers to look at. The
  // headers of a settled answer are checked in the tests of waiting requests.
  if (c.outcome == Outcome::kWait) return;
  const HttpResponse& r = reply.response;
  if (c.outcome == Outcome::kRespond) {
    EXPECT_EQ(r.status, c.status) << r.body;
  }
  // Every answer carries the policy and never a CORS grant.
  const std::string* csp = FindHeader(r.headers, "Content-Security-Policy");
  ASSERT_NE(csp, nullptr);
  // Nineteen characters are exactly "default-src 'self';", so the first directive must allow the
  // own origin and nothing more; the directives after it are left open here.
  EXPECT_EQ(csp->substr(0, 19), "default-src 'self';");
  const std::string* nosniff = FindHeader(r.headers, "X-Content-Type-Options");
  ASSERT_NE(nosniff, nullptr);
  EXPECT_EQ(*nosniff, "nosniff");
  // This also holds for the cases that send a foreign Origin, including the OPTIONS one, where a
  // browser would look for the grant.
  EXPECT_EQ(FindHeader(r.headers, "Access-Control-Allow-Origin"), nullptr);
  if (!c.header.first.empty()) {
    const std::string* value = FindHeader(r.headers, c.header.first);
    ASSERT_NE(value, nullptr) << c.header.first;
    EXPECT_EQ(*value, c.header.second);
  }
}

// With its slash 102,401 characters, far above the longestPath of 2048.
const std::string kLongPath = "/" + std::string(size_t{100} * 1024, 'a');
// 102,400 bytes in one value, above the mostHeaderBytes of 16,384.
const std::string kHugeHeader(size_t{100} * 1024, 'h');

// The expected statuses also pin the order of the checks. OPTIONS on /api/hold without a token
// gives 405 and not 401, so the method is judged before the caller; a bad path gives 400 and a
// foreign Host 421 although no token was sent. A page without a session redirects to the login,
// while an API route answers 401, which a script can act on. The Origin matters for actions by
// cookie, which a browser attaches by itself, and not for those by token. The body of 9000 bytes
// exceeds mostBody, 8192.
INSTANTIATE_TEST_SUITE_P(
    Requests, SiteRequestTest,
    testing::Values(
        // Pages and their files.
        RequestCase{.name = "the page without a token goes to the login",
                    .target = "/",
                    .status = 303,
                    .header = {"Location", "/login"}},
        RequestCase{.name = "the page by cookie",
                    .target = "/",
                    .auth = Auth::kCookie,
                    .header = {"Content-Type", "text/html; charset=utf-8"}},
        RequestCase{.name = "the login page is open",
                    .target = "/login",
                    .header = {"Content-Type", "text/html; charset=utf-8"}},
        RequestCase{.name = "the style is open",
                    .target = "/assets/style.css",
                    .header = {"Content-Type", "text/css; charset=utf-8"}},
        RequestCase{.name = "the script",
                    .target = "/assets/app.js",
                    .header = {"Content-Type", "text/javascript; charset=utf-8"}},
        RequestCase{.name = "no such file", .target = "/assets/nothing.js", .status = 404},
        RequestCase{.name = "no such page", .target = "/admin", .status = 404},
        // The token.
        RequestCase{.name = "status without a token",
                    .target = "/api/status",
                    .status = 401,
                    .header = {"WWW-Authenticate", "Bearer realm=\"tavelo\""}},
        RequestCase{.name = "status with a wrong token",
                    .target = "/api/status",
                    .auth = Auth::kWrongBearer,
                    .status = 401},
        RequestCase{.name = "status with the token",
                    .target = "/api/status",
                    .auth = Auth::kBearer,
                    .header = {"Content-Type", "application/json; charset=utf-8"}},
        RequestCase{.name = "status by HEAD",
                    .method = "HEAD",
                    .target = "/api/status",
                    .auth = Auth::kBearer},
        RequestCase{.name = "the scheme in small letters",
                    .target = "/api/status",
                    .headers = {{"authorization", "bearer " + kToken}}},
        RequestCase{.name = "another scheme",
                    .target = "/api/status",
                    .headers = {{"Authorization", "Basic " + kToken}},
                    .status = 401},
        RequestCase{.name = "status by cookie", .target = "/api/status", .auth = Auth::kCookie},
        RequestCase{.name = "a session not known",
                    .target = "/api/status",
                    .auth = Auth::kStaleCookie,
                    .status = 401},
        RequestCase{.name = "the token in the query is no token",
                    .target = "/api/status?token=" + kToken,
                    .status = 401},
        RequestCase{.name = "events with the token",
                    .target = "/events",
                    .auth = Auth::kBearer,
                    .outcome = Outcome::kStream},
        RequestCase{.name = "events without", .target = "/events", .status = 401},
        // Actions: POST only; by cookie only with the page's own Origin.
        RequestCase{.name = "GET on an action",
                    .target = "/api/hold",
                    .auth = Auth::kBearer,
                    .status = 405,
                    .header = {"Allow", "POST"}},
        RequestCase{.name = "an action by token",
                    .method = "POST",
                    .target = "/api/hold",
                    .auth = Auth::kBearer,
                    .outcome = Outcome::kWait},
        RequestCase{.name = "an action by token needs no Origin",
                    .method = "POST",
                    .target = "/api/release",
                    .headers = {{"Origin", "https://evil.example"}},
                    .auth = Auth::kBearer,
                    .outcome = Outcome::kWait},
        RequestCase{.name = "an action without a token",
                    .method = "POST",
                    .target = "/api/hold",
                    .status = 401},
        RequestCase{.name = "cookie without Origin",
                    .method = "POST",
                    .target = "/api/hold",
                    .auth = Auth::kCookie,
                    .status = 403},
        RequestCase{.name = "cookie with a foreign Origin",
                    .method = "POST",
                    .target = "/api/hold",
                    .headers = {{"Origin", "https://evil.example"}},
                    .auth = Auth::kCookie,
                    .status = 403},
        RequestCase{.name = "cookie with Origin null",
                    .method = "POST",
                    .target = "/api/release",
                    .headers = {{"Origin", "null"}},
                    .auth = Auth::kCookie,
                    .status = 403},
        RequestCase{.name = "cookie with the port changed",
                    .method = "POST",
                    .target = "/api/cycle",
                    .headers = {{"Origin", "http://127.0.0.1:8788"}},
                    .auth = Auth::kCookie,
                    .status = 403},
        RequestCase{.name = "cookie with two Origins",
                    .method = "POST",
                    .target = "/api/hold",
                    .headers = {{"Origin", kOrigin}, {"Origin", "https://evil.example"}},
                    .auth = Auth::kCookie,
                    .status = 403},
        RequestCase{.name = "cookie with the own Origin",
                    .method = "POST",
                    .target = "/api/hold",
                    .headers = {{"Origin", kOrigin}},
                    .auth = Auth::kCookie,
                    .outcome = Outcome::kWait},
        RequestCase{.name = "logout by cookie without Origin",
                    .method = "POST",
                    .target = "/logout",
                    .auth = Auth::kCookie,
                    .status = 403},
        RequestCase{.name = "a login from another site",
                    .method = "POST",
                    .target = "/login",
                    .headers = {{"Origin", "https://evil.example"}},
                    .body = "token=" + kToken,
                    .status = 403},
        // Methods.
        RequestCase{.name = "PUT",
                    .method = "PUT",
                    .target = "/api/status",
                    .auth = Auth::kBearer,
                    .status = 405,
                    .header = {"Allow", "GET, HEAD"}},
        RequestCase{.name = "OPTIONS: no CORS",
                    .method = "OPTIONS",
                    .target = "/api/hold",
                    .headers = {{"Origin", "https://evil.example"}},
                    .status = 405},
        RequestCase{.name = "TRACE", .method = "TRACE", .target = "/", .status = 405},
        RequestCase{.name = "a method of no one's",
                    .method = "BREW",
                    .target = "/login",
                    .status = 405,
                    .header = {"Allow", "GET, HEAD, POST"}},
        // Paths, hosts, sizes.
        RequestCase{.name = "a 100 kB path", .target = kLongPath, .status = 414},
        RequestCase{.name = "a dot-dot", .target = "/assets/../login", .status = 400},
        RequestCase{.name = "an escaped dot-dot", .target = "/assets/%2e%2E/app.js", .status = 400},
        RequestCase{.name = "a dot", .target = "/./api/status", .status = 400},
        RequestCase{.name = "a bad escape", .target = "/api/st%zztus", .status = 400},
        RequestCase{.name = "an escaped NUL", .target = "/api/status%00", .status = 400},
        RequestCase{.name = "a backslash", .target = "/assets\\app.js", .status = 400},
        RequestCase{.name = "no leading slash", .target = "api/status", .status = 400},
        RequestCase{.name = "an escaped letter is the letter",
                    .target = "/api/st%61tus",
                    .auth = Auth::kBearer},
        RequestCase{.name = "an escaped letter in an asset's name",
                    .target = "/assets/%61pp.js",
                    .header = {"Content-Type", "text/javascript; charset=utf-8"}},
        RequestCase{.name = "another host (DNS rebinding)",
                    .target = "/login",
                    .headers = {{"Host", "evil.example:8787"}},
                    .status = 421},
        RequestCase{.name = "two Host headers",
                    .target = "/login",
                    .headers = {{"Host", "127.0.0.1:8787"}, {"Host", "evil.example"}},
                    .status = 421},
        RequestCase{.name = "localhost in any case",
                    .target = "/login",
                    .headers = {{"Host", "LocalHost:8787"}}},
        RequestCase{.name = "a huge header",
                    .target = "/login",
                    .headers = {{"X-Huge", kHugeHeader}},
                    .status = 431},
        RequestCase{.name = "a body too long",
                    .method = "POST",
                    .target = "/login",
                    .body = std::string(9000, 'x'),
                    .status = 413},
        // Query values.
        RequestCase{
            .name = "reports", .target = "/api/reports?before=5&limit=10", .auth = Auth::kBearer},
        RequestCase{.name = "before not a number",
                    .target = "/api/reports?before=abc",
                    .auth = Auth::kBearer,
                    .status = 400},
        RequestCase{.name = "limit 0",
                    .target = "/api/reports?limit=0",
                    .auth = Auth::kBearer,
                    .status = 400},
        RequestCase{.name = "limit 501",
                    .target = "/api/reports?limit=501",
                    .auth = Auth::kBearer,
                    .status = 400},
        RequestCase{.name = "limit with a leading zero",
                    .target = "/api/reports?limit=05",
                    .auth = Auth::kBearer,
                    .status = 400},
        RequestCase{.name = "limit twice",
                    .target = "/api/reports?limit=5&limit=6",
                    .auth = Auth::kBearer,
                    .status = 400},
        RequestCase{.name = "limit beyond 64 bits",
                    .target = "/api/reports?limit=99999999999999999999",
                    .auth = Auth::kBearer,
                    .status = 400},
        RequestCase{.name = "a bad escape in the query",
                    .target = "/api/reports?limit=%g1",
                    .auth = Auth::kBearer,
                    .status = 400},
        RequestCase{.name = "a log page",
                    .target = "/api/log?page=2&q=BID%24",
                    .auth = Auth::kBearer,
                    .outcome = Outcome::kWait},
        RequestCase{.name = "a negative log page",
                    .target = "/api/log?page=-1",
                    .auth = Auth::kBearer,
                    .status = 400},
        RequestCase{.name = "a search too long",
                    .target = "/api/log?q=" + std::string(201, 'x'),
                    .auth = Auth::kBearer,
                    .status = 400},
        RequestCase{.name = "a search not UTF-8",
                    .target = "/api/log?q=%ff",
                    .auth = Auth::kBearer,
                    .status = 400},
        RequestCase{.name = "traffic",
                    .target = "/api/traffic",
                    .auth = Auth::kBearer,
                    .outcome = Outcome::kWait}));

// ---- the login

TEST(SiteLoginTest, CookieRules) {
  // The whole cookie can be compared because CountingRandom gives the same bytes in every fixture.
  // HttpOnly keeps it from scripts, SameSite=Strict from requests started by other sites, and
  // Max-Age is in seconds: 604800 is 7 times 86400, a week.
  SiteFixture f;
  const Site::Reply r = f.site.Begin(
      SiteFixture::Request("POST", "/login", {{"Origin", kOrigin}}, "token=" + kToken));
  ASSERT_EQ(r.response.status, 303);
  EXPECT_EQ(*FindHeader(r.response.headers, "Location"), "/");
  EXPECT_EQ(*FindHeader(r.response.headers, "Set-Cookie"),
            "tavelo_session=000000000000000008090a0b0c0d0e0f; Path=/; HttpOnly; SameSite=Strict; "
            "Max-Age=604800");

  // A second site, as TLS is fixed at construction. Browsers accept a name beginning with
  // "__Host-" only with Secure, Path=/ and no Domain, so the name and the attributes have to
  // change together.
  SiteFixture tls({}, true, true);
  const Site::Reply s = tls.site.Begin(SiteFixture::Request(
      "POST", "/login", {{"Origin", "https://127.0.0.1:8787"}}, "token=" + kToken));
  ASSERT_EQ(s.response.status, 303);
  EXPECT_EQ(*FindHeader(s.response.headers, "Set-Cookie"),
            "__Host-tavelo_session=000000000000000008090a0b0c0d0e0f; Path=/; HttpOnly; "
            "SameSite=Strict; Max-Age=604800; Secure");
}

TEST(SiteLoginTest, FormWithoutOriginAndWithBlanksAroundTheToken) {
  SiteFixture f;
  // The "+" decodes to a blank and "%0A" to a line feed, as when a token is pasted with its line
  // end, and both are trimmed before the comparison. A login without any Origin is let through,
  // whereas a foreign one gets 403 in the table above.
  const Site::Reply r =
      f.site.Begin(SiteFixture::Request("POST", "/login", {}, "token=+" + kToken + "%0A"));
  EXPECT_EQ(r.response.status, 303);
  EXPECT_NE(FindHeader(r.response.headers, "Set-Cookie"), nullptr);
}

TEST(SiteLoginTest, WrongTokenShowsTheNote) {
  SiteFixture f;
  // A failed login is a redirect too, so reloading the page it leads to does not send the form
  // again. What went wrong travels as the note in the address.
  const Site::Reply r = f.site.Begin(SiteFixture::Request("POST", "/login", {}, "token=guess"));
  EXPECT_EQ(r.response.status, 303);
  EXPECT_EQ(*FindHeader(r.response.headers, "Location"), "/login?note=failed");
  EXPECT_EQ(FindHeader(r.response.headers, "Set-Cookie"), nullptr);

  // The page holds both notes at all times, and the one named by the query loses its "hidden".
  const std::string page =
      f.site.Begin(SiteFixture::Request("GET", "/login?note=failed")).response.body;
  EXPECT_NE(page.find("data-note=\"failed\">"), std::string::npos);
  EXPECT_NE(page.find("data-note=\"throttled\" hidden>"), std::string::npos);
  // An unknown note shows neither text, and its value does not get into the page, so the query
  // cannot put markup there.
  const std::string plain =
      f.site.Begin(SiteFixture::Request("GET", "/login?note=<b>")).response.body;
  EXPECT_NE(plain.find("data-note=\"failed\" hidden>"), std::string::npos);
  EXPECT_EQ(plain.find("<b>"), std::string::npos);
}

TEST(SiteLoginTest, LoggedInGoesToThePage) {
  SiteFixture f;
  // The same address that shows the form to a stranger sends a caller with a live session on to
  // the page.
  const std::string session = f.LogIn();
  const Site::Reply r = f.site.Begin(
      SiteFixture::Request("GET", "/login", {{"Cookie", "tavelo_session=" + session}}));
  EXPECT_EQ(r.response.status, 303);
  EXPECT_EQ(*FindHeader(r.response.headers, "Location"), "/");
}

TEST(SiteLoginTest, LogoutEndsTheSessionAndItsStream) {
  SiteFixture f;
  // The cookie is kept here by hand and sent again after the logout, as a browser that obeys
  // Max-Age=0 would not do. That way the 401 proves the session is gone on the server as well.
  const std::string cookie = "tavelo_session=" + f.LogIn();
  // Opened by cookie, so the stream remembers its session; one opened by the token has none and is
  // not tied to a logout.
  const Site::Reply stream =
      f.site.Begin(SiteFixture::Request("GET", "/events", {{"Cookie", cookie}}));
  ASSERT_EQ(stream.kind, Site::Reply::Kind::kStream);
  const Site::Reply out = f.site.Begin(
      SiteFixture::Request("POST", "/logout", {{"Cookie", cookie}, {"Origin", kOrigin}}));
  EXPECT_EQ(out.response.status, 303);
  EXPECT_EQ(*FindHeader(out.response.headers, "Location"), "/login");
  EXPECT_NE(FindHeader(out.response.headers, "Set-Cookie")->find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(f.site.Begin(SiteFixture::Request("GET", "/api/status", {{"Cookie", cookie}}))
                .response.status,
            401);
  char buf[256];
  // Nothing was read from this stream before, so its retry line and first event were still unsent.
  // The end comes in their place: after the logout no more data goes out.
  EXPECT_EQ(f.site.Read(stream.id, buf, sizeof buf).kind, Site::StreamRead::Kind::kEnd);
}

TEST(SiteLoginTest, FailedLoginsAreSlowedPerAddress) {
  SiteFixture f;
  auto login = [&f](const std::string& token, const std::string& peer) {
    HttpRequest r = SiteFixture::Request("POST", "/login", {}, "token=" + token);
    r.peer = peer;
    return f.site.Begin(r).response;
  };
  // One more than the free failures: the last of them is still looked at and answered "failed",
  // and it is the one that starts the wait.
  for (int i = 0; i < LoginThrottle::kFreeFailures + 1; ++i) {
    EXPECT_EQ(*FindHeader(login("guess", "192.0.2.1").headers, "Location"), "/login?note=failed");
  }
  // Within the wait even the right token is not looked at.
  const HttpResponse slowed = login(kToken, "192.0.2.1");
  // The token is right here, yet no cookie comes back, so guessing during the wait tells nothing
  // about the token.
  EXPECT_EQ(*FindHeader(slowed.headers, "Location"), "/login?note=throttled");
  EXPECT_EQ(*FindHeader(slowed.headers, "Retry-After"), "1");
  EXPECT_EQ(FindHeader(slowed.headers, "Set-Cookie"), nullptr);
  // A Bearer token from that address waits too.
  HttpRequest api =
      SiteFixture::Request("GET", "/api/status", {{"Authorization", "Bearer " + kToken}});
  api.peer = "192.0.2.1";
  // The API answers with a 429 where the form redirects, but both ask the same throttle; otherwise
  // a caller could go on guessing by the other way.
  EXPECT_EQ(f.site.Begin(api).response.status, 429);
  // Another address is not slowed.
  EXPECT_NE(FindHeader(login(kToken, "192.0.2.2").headers, "Set-Cookie"), nullptr);
  // Exactly the one second Retry-After named. The login and the Bearer request made meanwhile did
  // not lengthen the wait, or this one would still be turned away.
  f.clock.now += 1000;
  EXPECT_NE(FindHeader(login(kToken, "192.0.2.1").headers, "Set-Cookie"), nullptr);
}

TEST(SiteLoginTest, WrongBearerTokensCountAsFailedLogins) {
  SiteFixture f;
  // The same count as for the form: the free failures and one more get 401, and the next request
  // gets 429 before its token is compared.
  HttpRequest wrong =
      SiteFixture::Request("GET", "/api/status", {{"Authorization", "Bearer nope"}});
  for (int i = 0; i < LoginThrottle::kFreeFailures + 1; ++i) {
    EXPECT_EQ(f.site.Begin(wrong).response.status, 401);
  }
  const HttpResponse r = f.site.Begin(wrong).response;
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(*FindHeader(r.headers, "Retry-After"), "1");
}

// ---- requests that wait for the monitor

TEST(SiteWaitTest, AnActionIsAnsweredWithItsNote) {
  // The normal course of an action: Begin puts it in the console's inbox and returns a ticket, the
  // board serves it, and Settle turns the monitor's answer into a response.
  SiteFixture f;
  const Site::Reply r = f.Send(SiteFixture::Request("POST", "/api/hold"), Auth::kBearer);
  ASSERT_EQ(r.kind, Site::Reply::Kind::kWait);
  EXPECT_TRUE(f.site.Waiting(r.id));
  // Asking too early gives nothing and leaves the ticket valid, so a server can ask as often as it
  // likes.
  EXPECT_FALSE(f.site.Settle(r.id)) << "no answer before the monitor's";
  EXPECT_EQ(f.board.Serve(), 1);
  const std::optional<HttpResponse> answer = f.site.Settle(r.id);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body,
            "{\"done\":true,\"note\":\"                                       1220/1400 [HOLD "
            "COUNTER PLUS 1]\"}");
  EXPECT_NE(FindHeader(answer->headers, "Content-Security-Policy"), nullptr);
  // The counter starts at 2, as the next test shows, so the hold was carried out once.
  EXPECT_EQ(f.board.holdCounter(), 3);
  // Settle forgets the ticket as it hands out the answer, so an answer is given once.
  EXPECT_FALSE(f.site.Waiting(r.id));
}

// A monitor that does not take the request by the deadline: 503, and the
// request is withdrawn, so a script that tries again never holds twice.
TEST(SiteWaitTest, DeadlinePassedMeansNothingWasDone) {
  SiteFixture f;
  const Site::Reply r = f.Send(SiteFixture::Request("POST", "/api/hold"), Auth::kBearer);
  // Tells the server how long it may sleep: with no stream open, the next thing due is this
  // request's answerDeadlineMs.
  EXPECT_EQ(f.site.NextDueMs(), f.clock.now + 10'000);
  // One millisecond short, still waiting; with the next one the deadline is reached and counts as
  // passed, so the limit is "at or after" and not "after".
  f.clock.now += 9'999;
  EXPECT_FALSE(f.site.Settle(r.id));
  f.clock.now += 1;
  const std::optional<HttpResponse> answer = f.site.Settle(r.id);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(*FindHeader(answer->headers, "Retry-After"), "5");
  // The board finds nothing to serve, so the 503 took the request out of the inbox too. If it
  // stayed there, the hold would happen after the client had been told it did not.
  EXPECT_EQ(f.board.Serve(), 0);
  EXPECT_EQ(f.board.holdCounter(), 2);
  EXPECT_EQ(f.site.counters().answersTimedOut.load(), 1u);
}

TEST(SiteWaitTest, ATakenRequestIsWaitedFor) {
  SiteFixture f;
  const Site::Reply r = f.Send(SiteFixture::Request("POST", "/api/release"), Auth::kBearer);
  // Takes the request without answering it, which board.Serve() would do in one go. From here on
  // the longer takenDeadlineMs applies.
  const std::vector<MonitorRequest> taken = f.console.TakeRequests();  // the monitor is at it
  ASSERT_EQ(taken.size(), 1u);
  // Reaches the 10'000 ms for requests not taken but not the 60'000 for taken ones. A taken
  // request may already be under way, so a 503 now would invite the client to repeat an action
  // that does get done.
  f.clock.now += 10'000;
  EXPECT_FALSE(f.site.Settle(r.id));
  f.console.Answer(taken[0].ticket, ActionDone{"done"});
  const std::optional<HttpResponse> answer = f.site.Settle(r.id);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST(SiteWaitTest, AClientGoneBeforeTheTakeWithdraws) {
  SiteFixture f;
  const Site::Reply r = f.Send(SiteFixture::Request("POST", "/api/release"), Auth::kBearer);
  // The request is still in the inbox, so it can be withdrawn, and the board then has nothing to
  // do.
  f.site.Abandon(r.id);
  EXPECT_EQ(f.board.Serve(), 0);
}

TEST(SiteWaitTest, RefusalsAndPagesOfTheLog) {
  // With no log file both requests are refused by Begin itself: the 409 is in the reply and no
  // ticket is given, so the monitor is not bothered.
  SiteFixture printer({}, false);
  EXPECT_EQ(
      printer.Send(SiteFixture::Request("POST", "/api/clear-log"), Auth::kBearer).response.status,
      409);
  EXPECT_EQ(printer.Send(SiteFixture::Request("GET", "/api/log"), Auth::kBearer).response.status,
            409);

  SiteFixture f;
  f.board.Store("First", false);
  f.board.Store("Second", true);
  // The search ignores case, as "bid" finds "BID$". Without a page in the query the first one is
  // given, and pages count from 0, which is why "page" is 0 where "pages" is 1.
  const Site::Reply r = f.Send(SiteFixture::Request("GET", "/api/log?q=bid"), Auth::kBearer);
  ASSERT_EQ(r.kind, Site::Reply::Kind::kWait);
  f.board.Serve();
  const std::optional<HttpResponse> page = f.site.Settle(r.id);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body,
            "{\"page\":0,\"pages\":1,\"total\":2,\"query\":\"bid\",\"lines\":[{\"n\":11,\"text\":"
            "\"BID$: 1041_DK2XY\"},{\"n\":26,\"text\":\"BID$: 1042_DK2XY\"}]}");
}

TEST(SiteWaitTest, FullInboxAnswersAtOnce) {
  WebConsole::Limits limits;
  // Room for one request. The first hold is not served, so it fills the inbox for the rest of the
  // test.
  limits.inbox = 1;
  SiteFixture f(limits);
  EXPECT_EQ(f.Send(SiteFixture::Request("POST", "/api/hold"), Auth::kBearer).kind,
            Site::Reply::Kind::kWait);
  const Site::Reply r = f.Send(SiteFixture::Request("POST", "/api/hold"), Auth::kBearer);
  // The refusal comes from Begin and not from a deadline, so the client learns it at once;
  // Retry-After tells it when to come back.
  EXPECT_EQ(r.response.status, 503);
  EXPECT_NE(FindHeader(r.response.headers, "Retry-After"), nullptr);
}

// ---- hostile board text

TEST(SiteHostileTextTest, EscapedInReportsAndEvents) {
  SiteFixture f;
  f.board.Store("<img src=x onerror=alert(1)>\x1b]0;owned\x07", false);
  const std::string reports =
      f.Send(SiteFixture::Request("GET", "/api/reports"), Auth::kBearer).response.body;
  EXPECT_NE(reports.find("\"subject\":\"\\u003cimg src=x onerror=alert(1)\\u003e.]0;owned.\""),
            std::string::npos)
      << reports;
  // Looks through the whole answer and not just the subject, so no other field may carry a bare
  // "<" either.
  EXPECT_EQ(reports.find('<'), std::string::npos);
  EXPECT_EQ(reports.find('\x1b'), std::string::npos);

  const Site::Reply stream = f.Send(SiteFixture::Request("GET", "/events"), Auth::kBearer);
  // One Read must be enough, so the buffer is large, 65,536 bytes, and Read has to go on past the
  // retry line into the events while there is room.
  std::string all(1 << 16, '\0');
  const Site::StreamRead read = f.site.Read(stream.id, all.data(), all.size());
  ASSERT_EQ(read.kind, Site::StreamRead::Kind::kBytes);
  all.resize(read.bytes);
  EXPECT_NE(all.find("\\u003cimg src=x"), std::string::npos);
  EXPECT_EQ(all.find('<'), std::string::npos);
}

// ---- the event stream

std::string ReadAll(Site& site, uint64_t stream, size_t chunk = 7) {
  // Reads until the stream has nothing to give now. Waiting and ended both stop it and look the
  // same to the caller, so tests that care call Read once more. The small default chunk cuts every
  // frame in several places, which exercises the offset kept between reads.
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    const Site::StreamRead r = site.Read(stream, buf.data(), buf.size());
    if (r.kind != Site::StreamRead::Kind::kBytes) return out;
    out.append(buf.data(), r.bytes);
  }
}

TEST(SiteStreamTest, StartsWithRetryAndGivesEachEventOnce) {
  SiteFixture f;
  const Site::Reply r = f.Send(SiteFixture::Request("GET", "/events"), Auth::kBearer);
  EXPECT_EQ(*FindHeader(r.response.headers, "Content-Type"), "text/event-stream; charset=utf-8");
  // The retry line tells the browser to reconnect after 3000 ms. Event ids are the console's run
  // name, a dot and a number from 1; a fresh console already holds its status as number 1.
  EXPECT_EQ(ReadAll(f.site, r.id),
            "retry: 3000\n\nid: run.1\nevent: status\ndata: " + f.console.StatusJson() + "\n\n");
  EXPECT_FALSE(f.site.StreamReady(r.id));
  f.console.PublishLine("hello");
  EXPECT_TRUE(f.site.StreamReady(r.id));
  // Read in pieces of 7 bytes: nothing lost, nothing twice.
  EXPECT_EQ(ReadAll(f.site, r.id), "id: run.2\nevent: line\ndata: {\"text\":\"hello\"}\n\n");
  // A drained stream with no room to write reports that it waits and not that it has ended, which
  // would close the connection.
  EXPECT_EQ(f.site.Read(r.id, nullptr, 0).kind, Site::StreamRead::Kind::kWait);
}

TEST(SiteStreamTest, ResumesByLastEventId) {
  SiteFixture f;
  for (int i = 0; i < 5; ++i) f.console.PublishLine("line " + std::to_string(i));
  const Site::Reply resumed =
      f.Send(SiteFixture::Request("GET", "/events", {{"Last-Event-ID", "run.4"}}), Auth::kBearer);
  EXPECT_EQ(ReadAll(f.site, resumed.id),
            "retry: 3000\n\nid: run.5\nevent: line\ndata: {\"text\":\"line 3\"}\n\n"
            "id: run.6\nevent: line\ndata: {\"text\":\"line 4\"}\n\n");
  // The number would fit, but the id is from another run, so it says nothing about these events.
  // The client is told to reset and then gets everything kept, from run.1 on.
  const Site::Reply other =
      f.Send(SiteFixture::Request("GET", "/events", {{"Last-Event-ID", "old.4"}}), Auth::kBearer);
  const std::string all = ReadAll(f.site, other.id);
  // 13 is the length of the retry line with its two line feeds, and sizeof counts the terminating
  // zero of kResetFrame, hence the minus one.
  EXPECT_EQ(all.substr(0, 13 + sizeof kResetFrame - 1),
            "retry: 3000\n\n" + std::string(kResetFrame));
  EXPECT_NE(all.find("id: run.1\n"), std::string::npos) << "then what is kept";
}

// A client that does not read while the ring goes past it has overflowed
// its queue: its stream ends (the browser reconnects and is told to reset);
// the monitor's publishing never waited for it.
TEST(SiteStreamTest, ASlowClientIsDropped) {
  WebConsole::Limits limits;
  // Eight events, so that a hundred lines go past a stream that does not read many times over.
  limits.ringEvents = 8;
  SiteFixture f(limits);
  const Site::Reply slow = f.Send(SiteFixture::Request("GET", "/events"), Auth::kBearer);
  const Site::Reply quick = f.Send(SiteFixture::Request("GET", "/events"), Auth::kBearer);
  char first[4];
  // Four bytes only, which stops this stream in the middle of its retry line.
  ASSERT_EQ(f.site.Read(slow.id, first, sizeof first).kind, Site::StreamRead::Kind::kBytes);
  std::string seen = ReadAll(f.site, quick.id);
  for (int i = 0; i < 100; ++i) {
    // Nothing here waits for the slow stream; the quick one is read after each line and so is at
    // most one event behind.
    f.console.PublishLine(std::to_string(i));
    seen += ReadAll(f.site, quick.id);
  }
  EXPECT_NE(seen.find("{\"text\":\"99\"}"), std::string::npos);
  // The slow stream has been overtaken by now but is not counted yet: that is noticed when the
  // stream itself is next asked.
  EXPECT_EQ(f.site.counters().streamsDropped.load(), 0u) << "the client that reads keeps up";

  // An overtaken stream counts as ready, or the server would not come to read it and find its end.
  EXPECT_TRUE(f.site.StreamReady(slow.id));
  const std::string rest = ReadAll(f.site, slow.id, 1 << 16);
  EXPECT_EQ(rest.find("{\"text\":\"99\"}"), std::string::npos) << "what was dropped is not sent";
  // The end stays the end however often it is read, and the drop is counted once.
  EXPECT_EQ(f.site.Read(slow.id, first, sizeof first).kind, Site::StreamRead::Kind::kEnd);
  EXPECT_EQ(f.site.counters().streamsDropped.load(), 1u);
  // The status and the hundred lines are events 1 to 101, and a ring of eight keeps at most 94 to
  // 101. What follows run.1 is lost, so resuming would leave a gap and the client is told to
  // reset.
  const Site::Reply again =
      f.Send(SiteFixture::Request("GET", "/events", {{"Last-Event-ID", "run.1"}}), Auth::kBearer);
  EXPECT_NE(ReadAll(f.site, again.id).find(kResetFrame), std::string::npos);
}

TEST(SiteStreamTest, AQuietStreamGetsAComment) {
  SiteFixture f;
  const Site::Reply r = f.Send(SiteFixture::Request("GET", "/events"), Auth::kBearer);
  // Empties the stream first; with events still unsent it would be ready for another reason than
  // the heartbeat.
  ReadAll(f.site, r.id);
  EXPECT_EQ(f.site.NextDueMs(), f.clock.now + 20'000);
  f.clock.now += 19'999;
  EXPECT_FALSE(f.site.StreamReady(r.id));
  f.clock.now += 1;
  EXPECT_TRUE(f.site.StreamReady(r.id));
  // A line that begins with a colon is a comment in an event stream: browsers ignore it, and it
  // has no id, so the position for resuming does not move. Sending it starts the 20'000 ms again,
  // so the stream is quiet right after.
  EXPECT_EQ(ReadAll(f.site, r.id), ":\n\n");
  EXPECT_FALSE(f.site.StreamReady(r.id));
}

TEST(SiteStreamTest, EndedAtTheStop) {
  SiteFixture f;
  const Site::Reply r = f.Send(SiteFixture::Request("GET", "/events"), Auth::kBearer);
  // The retry line and the first event are still unsent and are not sent any more; a stopping
  // server does not have to wait for slow readers.
  f.site.EndStreams();
  EXPECT_TRUE(f.site.StreamReady(r.id));
  char buf[64];
  EXPECT_EQ(f.site.Read(r.id, buf, sizeof buf).kind, Site::StreamRead::Kind::kEnd);
  // The end is only reported to the server, which still closes the stream; after that the count of
  // open ones is back at 0.
  f.site.CloseStream(r.id);
  EXPECT_EQ(f.site.counters().streamsOpen.load(), 0u);
}

// ---- the parsers the rules use

TEST(SiteParseTest, PercentDecoding) {
  // A "+" is a blank only in queries and form bodies. In a path it stands for itself, so the
  // caller has to say which of the two it decodes.
  EXPECT_EQ(PercentDecode("a%20b+c", false), "a b+c");
  EXPECT_EQ(PercentDecode("a%20b+c", true), "a b c");
  EXPECT_EQ(PercentDecode("%41%7e%7E", false), "A~~");
  // Escapes cut off after no digit or one, one with a letter that is not hexadecimal, and "%%41",
  // where the second "%" stands where a digit must be. Each makes the whole text fail instead of
  // being passed on as it is.
  for (const char* bad : {"%", "%4", "%4g", "a%", "%%41"})
    EXPECT_FALSE(PercentDecode(bad, false)) << bad;
  // The text is split before it is decoded, so "%3D" ends up as an "=" inside the value of c and
  // does not divide it. The empty piece between the two "&" is skipped, while "=v" is kept as a
  // pair with an empty name.
  const auto q = ParseQuery("a=1&&b&c=x%3Dy&=v");
  ASSERT_TRUE(q);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", ""}, {"c", "x=y"}, {"", "v"}};
  EXPECT_EQ(*q, expected);
}

}  // namespace
}  // namespace tavelo::web
