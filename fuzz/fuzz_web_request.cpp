// Fuzz target: what the web console parses itself, as a request: the path
// and its escapes, the query's values, the Bearer header, the cookies, the
// Origin and Host headers, Last-Event-ID and the login form's body; then
// the answer, a wait for the monitor, or a stream read to its end. The
// input's framing is fuzz_support.h's DecodeWeb.
//
// Checked besides a crash: every answer carries the policy headers and no
// CORS grant and has a status the rules give; a JSON body is valid UTF-8
// without a raw control byte or "<"; a page or API answer past the login
// comes only to a request that carried the token or a live session; the
// parsers agree with their plain reading (an event number prints back as
// given, a listening address has a port from 1 to 65535).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "host/linux/iconv_charsets.h"
#include "web/access.h"
#include "web/event_ring.h"
#include "web/fake_board.h"
#include "web/json.h"
#include "web/listen_address.h"
#include "web/site.h"
#include "web/token.h"

namespace {

using tavelo::fuzz::Check;
namespace web = tavelo::web;

struct StillClock : web::Clock {
  int64_t now = 1'000'000;
  int64_t NowMs() override { return now; }
};

struct CountingRandom : web::RandomSource {
  uint64_t fills = 0;
  void Fill(uint8_t* bytes, size_t count) override {
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(fills * 131 + i);
    ++fills;
  }
};

void CheckResponse(const web::HttpResponse& r) {
  static const std::set<int> kStatuses = {200, 303, 400, 401, 403, 404, 405, 409,
                                          413, 414, 421, 429, 431, 500, 503};
  Check(kStatuses.count(r.status) == 1, "a status of the rules: " + std::to_string(r.status));
  const std::string* csp = web::FindHeader(r.headers, "Content-Security-Policy");
  Check(csp != nullptr && *csp == web::kContentSecurityPolicy, "the policy header");
  const std::string* nosniff = web::FindHeader(r.headers, "X-Content-Type-Options");
  Check(nosniff != nullptr && *nosniff == "nosniff", "nosniff");
  for (const web::Header& h : r.headers) {
    Check(h.first.rfind("Access-Control-", 0) != 0, "no CORS header");
    for (char c : h.second)
      Check(c != '\r' && c != '\n' && c != '\0', "a header value on one line");
  }
  const std::string* type = web::FindHeader(r.headers, "Content-Type");
  if (type != nullptr && type->rfind("application/json", 0) == 0) {
    Check(web::IsValidUtf8(r.body), "JSON is valid UTF-8");
    for (char c : r.body) {
      const auto b = static_cast<unsigned char>(c);
      Check(b >= 0x20 && b != 0x7F && c != '<', "no raw control byte or < in JSON");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const tavelo::fuzz::WebInput in = tavelo::fuzz::DecodeWeb(data, size);

  // The parsers on their own.
  if (std::optional<uint64_t> n = web::EventNumberOf(in.lastEventId, "run")) {
    Check(in.lastEventId == "run." + std::to_string(*n), "an event number prints back as given");
  }
  std::string problem;
  if (std::optional<web::ListenAddress> a = web::ParseListenAddress(in.query, &problem)) {
    if (a->kind == web::ListenAddress::Kind::kTcp)
      Check(a->port >= 1 && a->port <= 65535, "a port");
  } else {
    Check(!problem.empty(), "a refused address says why");
  }
  web::IsOrigin(in.origin);
  if (std::optional<std::string> token = web::TokenInFile(in.body, &problem)) {
    Check(token->size() >= web::kShortestToken && token->size() <= web::kLongestToken,
          "a token's length");
  }
  for (std::string_view v : web::CookieValues(in.cookie, web::kSessionCookie)) {
    Check(v.size() <= in.cookie.size(), "a cookie's value within its header");
  }

  // The request through the rules.
  StillClock clock;
  CountingRandom random;
  web::WebConsole console(tavelo::host::DefaultBoardCharset(), "run");
  web::FakeBoard board(console, (in.flags & tavelo::fuzz::web_flags::kPrinter) == 0);
  board.Store(in.body, true);
  web::SiteConfig config;
  const bool tls = (in.flags & tavelo::fuzz::web_flags::kTls) != 0;
  config.own = web::OwnAddressesOf("127.0.0.1", 8787, true, tls, "");
  config.token = tavelo::fuzz::kWebToken;
  web::Site site(console, config, clock, random);

  std::string session;
  if (in.flags & tavelo::fuzz::web_flags::kLogIn) {
    web::HttpRequest login;
    login.method = "POST";
    login.path = "/login";
    login.body = std::string("token=") + tavelo::fuzz::kWebToken;
    const web::Site::Reply r = site.Begin(login);
    const std::string* cookie = web::FindHeader(r.response.headers, "Set-Cookie");
    Check(cookie != nullptr, "a login with the token gets its cookie");
    session = cookie->substr(cookie->find('=') + 1, 32);
  }

  web::HttpRequest r;
  static const char* const kMethods[] = {"GET", "POST", "HEAD", "BREW"};
  r.method = kMethods[in.flags & tavelo::fuzz::web_flags::kMethodMask];
  r.path = in.path;
  r.query = in.query;
  r.peer = "192.0.2.1";
  if (!in.authorization.empty()) r.headers.emplace_back("Authorization", in.authorization);
  if (!in.cookie.empty()) r.headers.emplace_back("Cookie", in.cookie);
  if (!in.origin.empty()) r.headers.emplace_back("Origin", in.origin);
  if (!in.host.empty()) r.headers.emplace_back("Host", in.host);
  if (!in.lastEventId.empty()) r.headers.emplace_back("Last-Event-ID", in.lastEventId);
  r.body = in.body;

  const web::Site::Reply reply = site.Begin(r);
  const std::optional<std::string> decoded = web::PercentDecode(r.path, false);
  const bool open = decoded && (*decoded == "/login" || decoded->rfind("/assets/", 0) == 0);
  const std::optional<std::string_view> bearer = web::BearerToken(in.authorization);
  const bool hasToken = bearer && *bearer == tavelo::fuzz::kWebToken;
  const bool hasSession = !session.empty() && in.cookie.find(session) != std::string::npos;
  if (reply.kind != web::Site::Reply::Kind::kRespond || reply.response.status == 200) {
    Check(open || hasToken || hasSession, "past the login only with the token or a session");
  }

  switch (reply.kind) {
    case web::Site::Reply::Kind::kRespond: CheckResponse(reply.response); break;
    case web::Site::Reply::Kind::kWait: {
      if (in.flags & tavelo::fuzz::web_flags::kServe) board.Serve();
      clock.now += config.answerDeadlineMs;
      std::optional<web::HttpResponse> answer = site.Settle(reply.id);
      Check(answer.has_value(), "a wait ends by its deadline");
      CheckResponse(*answer);
      break;
    }
    case web::Site::Reply::Kind::kStream: {
      CheckResponse(reply.response);
      char buf[512];
      std::string all;
      for (;;) {
        const web::Site::StreamRead s = site.Read(reply.id, buf, sizeof buf);
        if (s.kind != web::Site::StreamRead::Kind::kBytes) break;
        all.append(buf, s.bytes);
      }
      Check(web::IsValidUtf8(all), "the stream is valid UTF-8");
      Check(all.find('<') == std::string::npos, "no < in the stream");
      site.CloseStream(reply.id);
      break;
    }
  }
  return 0;
}
