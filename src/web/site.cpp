/*
 * Answers the web console's requests. Begin checks a request and then answers at once, opens an
 * event stream, or passes a question to the monitor and returns its ticket. The caller asks Settle
 * about a ticket until a response comes, or calls Abandon to give it up. It asks StreamReady
 * whether a stream needs attention, takes its bytes with Read and drops it with CloseStream;
 * NextDueMs tells when to look again if nothing else happens. Waits, streams, sessions and the
 * throttle are state shared by these calls, and no lock is taken here, so the calls must not
 * overlap.
 */
#include "web/site.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "web/assets.h"
#include "web/json.h"
#include "web/token.h"

namespace tavelo::web {

// Dispatch switches over these with no default case: a value added here needs a case there, or its
// requests end in the 500 after the switch.
enum class Site::Handler : uint8_t {
  kPage,
  kLoginPage,
  kLogout,
  kAsset,
  kEvents,
  kStatus,
  kReports,
  kLog,
  kTraffic,
  kCycle,
  kHold,
  kRelease,
  kClearLog,
};

struct Site::Route {
  std::string_view path;
  bool get;  // GET and HEAD
  bool post;
  bool open;  // no token needed
  Handler handler;
};

namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kAssetsPrefix = "/assets/";
constexpr int64_t kLatestSeq = 9007199254740991;  // 2^53 - 1: a whole number a script keeps exactly
constexpr int64_t kDeepestLogPage = 1'000'000;
// Max-Age counts seconds and the store milliseconds; deriving one from the other keeps the cookie
// and its session equally long.
constexpr int64_t kSessionSeconds = SessionStore::kLifetimeMs / 1000;

// A comment on a quiet stream, and what a stream starts with: the time a
// browser waits before it reconnects.
constexpr std::string_view kHeartbeat = ":\n\n";
constexpr std::string_view kRetry = "retry: 3000\n\n";

// The -1 for any other character is what PercentDecode tests before it joins two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HttpResponse JsonResponse(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", kJson);
  r.body = std::move(body);
  return r;
}

HttpResponse ErrorResponse(int status, std::string_view message) {
  JsonWriter w;
  w.BeginObject().Key("error").String(message).EndObject();
  return JsonResponse(status, w.Take());
}

// After a 303 the browser fetches the new place with GET, even when it had sent a POST, as for
// login and logout.
HttpResponse Redirect(std::string_view location) {
  HttpResponse r;
  r.status = 303;
  r.headers.emplace_back("Location", location);
  return r;
}

// The decoded path, or the status that refuses it.
struct CheckedPath {
  std::string path;
  int refusal = 0;
};

// The length and the leading slash are checked on the raw path, the rest on the decoded one, so
// that ".." written as %2e%2e is refused too. The decoded path is what the route is later found
// by.
CheckedPath CheckPath(std::string_view raw, size_t longest) {
  if (raw.size() > longest) return {"", 414};
  if (raw.empty() || raw.front() != '/') return {"", 400};
  std::optional<std::string> decoded = PercentDecode(raw, false);
  if (!decoded) return {"", 400};
  for (char c : *decoded) {
    // Where char is signed, a byte from 0x80 up would be negative and be taken for a control
    // character; the cast prevents that.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '\\') return {"", 400};
  }
  // No "." or ".." segment: nothing here is a file, but no path that
  // names a directory above another may reach a handler either.
  size_t start = 1;
  // For "/a/.." the first segment is "a" and start moves to 3, where ".." is found and refused.
  // Start may equal the size, which gives the empty segment after a closing slash.
  while (start <= decoded->size()) {
    size_t end = decoded->find('/', start);
    if (end == std::string::npos) end = decoded->size();
    const std::string_view segment(decoded->data() + start, end - start);
    if (segment == "." || segment == "..") return {"", 400};
    start = end + 1;
  }
  return {std::move(*decoded), 0};
}

// A whole number parameter: its value, the default when absent, or the
// problem's words.
struct Number {
  int64_t value = 0;
  bool present = false;
  std::string problem;
};

// Both ends of the range are allowed values. The fallback is not checked against it, so it may lie
// outside, as 0 does for "before". Callers must look at problem first: after a repeated parameter,
// value still holds the first one given.
Number NumberParameter(const Query& query, std::string_view name, int64_t low, int64_t high,
                       int64_t fallback) {
  Number n;
  n.value = fallback;
  const std::string range = std::string(name) + " must be a whole number from " +
                            std::to_string(low) + " to " + std::to_string(high);
  for (const auto& [key, value] : query) {
    if (key != name) continue;
    if (n.present) {
      n.problem = std::string(name) + " is given more than once";
      return n;
    }
    n.present = true;
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // from_chars stops at the first character that is no digit, so "12x" parses as 12 but ends
    // short of the text and is refused. A number too large for 64 bits shows in ec. "007" is
    // refused for its leading zero, while "0" alone passes.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || v < low ||
        v > high || (value.size() > 1 && value[0] == '0')) {
      n.problem = range;
      return n;
    }
    n.value = v;
  }
  return n;
}

// Paths match whole, so "/api/log/" finds nothing here. Login is the one open entry, because a
// browser that has no session yet must be able to reach it.
constexpr Site::Route kRoutes[] = {
    {"/", true, false, false, Site::Handler::kPage},
    {"/login", true, true, true, Site::Handler::kLoginPage},
    {"/logout", false, true, false, Site::Handler::kLogout},
    {"/events", true, false, false, Site::Handler::kEvents},
    {"/api/status", true, false, false, Site::Handler::kStatus},
    {"/api/reports", true, false, false, Site::Handler::kReports},
    {"/api/log", true, false, false, Site::Handler::kLog},
    {"/api/traffic", true, false, false, Site::Handler::kTraffic},
    {"/api/cycle", false, true, false, Site::Handler::kCycle},
    {"/api/hold", false, true, false, Site::Handler::kHold},
    {"/api/release", false, true, false, Site::Handler::kRelease},
    {"/api/clear-log", false, true, false, Site::Handler::kClearLog},
};
constexpr Site::Route kAssetRoute = {"/assets/", true, false, true, Site::Handler::kAsset};

const Site::Route* FindRoute(std::string_view path) {
  for (const Site::Route& r : kRoutes) {
    if (r.path == path) return &r;
  }
  // A name FindAsset does not know gets no route, so it ends in a 404 before the method is looked
  // at. "/assets/" with nothing after it is no route either.
  if (path.size() > kAssetsPrefix.size() && path.substr(0, kAssetsPrefix.size()) == kAssetsPrefix &&
      FindAsset(path.substr(kAssetsPrefix.size())) != nullptr) {
    return &kAssetRoute;
  }
  return nullptr;
}

}  // namespace

// Decodes in a single pass: "%2541" becomes "%41" and stays so. The result can hold any byte, NUL
// and broken UTF-8 included, so callers check it themselves. In a path a plus stands for itself;
// in queries and forms it is a space.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two more characters must follow the percent sign: in "%4" i is 0 and the size 2, so the
      // text is refused before anything is read past its end.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Splits first and decodes after, so an escaped & or = (%26, %3D) stays inside its key or value.
// Empty pairs are skipped, repeated keys are kept in order, and one bad escape refuses the whole
// text.
std::optional<Query> ParseQuery(std::string_view text) {
  Query pairs;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    // The first equals sign divides the pair: "q=a=b" has the value "a=b". With none, the whole
    // pair is the key and its value is empty.
    const size_t equals = pair.find('=');
    std::optional<std::string> key = PercentDecode(pair.substr(0, equals), true);
    std::optional<std::string> value = PercentDecode(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!key || !value) return std::nullopt;
    pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

Site::Site(WebConsole& console, SiteConfig config, Clock& clock, RandomSource& random)
    : console_(console),
      config_(std::move(config)),
      clock_(clock),
      sessions_(clock, random),
      throttle_(clock) {}

// Respond, TooLarge, Settle and OpenStream all send their responses through here, so a header
// added here also reaches assets and streams. It appends without looking, so a response must pass
// through once.
HttpResponse Site::Finish(HttpResponse r) const {
  r.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  // Same-origin, not no-referrer: under no-referrer a browser sends
  // "Origin: null" with the page's own posts, which the Origin rule refuses.
  r.headers.emplace_back("Referrer-Policy", "same-origin");
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

Site::Reply Site::Respond(HttpResponse response) const {
  Reply reply;
  reply.response = Finish(std::move(response));
  return reply;
}

HttpResponse Site::TooLarge() const {
  return Finish(ErrorResponse(413, "the request's body is longer than " +
                                       std::to_string(config_.mostBody) + " bytes"));
}

// A browser drops a cookie when the same name and path come again with Max-Age=0, so the ending
// form differs only in its value and age. Begin picks the name by the same tls test; the two must
// change together.
std::string Site::SessionCookie(std::string_view value, bool end) const {
  std::string c = config_.own.tls ? kSecureSessionCookie : kSessionCookie;
  c += '=';
  c += value;
  c += "; Path=/; HttpOnly; SameSite=Strict; Max-Age=";
  c += end ? "0" : std::to_string(kSessionSeconds);
  if (config_.own.tls) c += "; Secure";
  return c;
}

// An empty or unknown note leaves the page as it is, with its notes hidden.
HttpResponse Site::LoginPage(std::string_view showing) const {
  HttpResponse r;
  const Asset* page = FindAsset("login.html");
  r.headers.emplace_back("Content-Type", page->type);
  r.body = std::string(page->bytes);
  if (!showing.empty()) {
    // The page's notes stand hidden in it; the one to show loses its mark.
    const std::string mark = "data-note=\"" + std::string(showing) + "\" hidden";
    const size_t at = r.body.find(mark);
    // The 7 characters are " hidden" with its blank, the tail of the mark; what stays is
    // data-note="failed", say, and the note shows.
    if (at != std::string::npos) r.body.erase(at + mark.size() - 7, 7);
  }
  return r;
}

// The order of the checks decides which answer a caller sees: path, headers, Host, route and
// method, body, query, and only then who is asking. An unknown path is therefore a 404, and a
// wrong method a 405, with or without a token.
Site::Reply Site::Begin(const HttpRequest& request) {
  CheckedPath checked = CheckPath(request.path, config_.longestPath);
  if (checked.refusal == 414) return Respond(ErrorResponse(414, "the path is too long"));
  if (checked.refusal != 0) return Respond(ErrorResponse(400, "the path is not a plain path"));

  size_t headerBytes = 0;
  // The 4 stands for the colon, the blank and the line end around each header.
  for (const Header& h : request.headers) headerBytes += h.first.size() + h.second.size() + 4;
  if (headerBytes > config_.mostHeaderBytes) {
    return Respond(ErrorResponse(431, "the request's headers are too long"));
  }

  if (const std::string* host = FindHeader(request.headers, "Host")) {
    // A foreign name that resolves to this server's address is turned away here, before any token
    // or cookie is looked at. Two Host headers are refused even if the one found is right.
    if (!IsOwnHost(config_.own, *host) || CountHeaders(request.headers, "Host") > 1) {
      return Respond(ErrorResponse(421, "this server does not answer for that host"));
    }
  }

  const Route* route = FindRoute(checked.path);
  if (route == nullptr) return Respond(ErrorResponse(404, "no such page"));
  const bool isGet = request.method == "GET" || request.method == "HEAD";
  const bool isPost = request.method == "POST";
  // HEAD counts as GET, and any method other than these three fails on every route. Allow is built
  // from the route's own flags, so /login names "GET, HEAD, POST" and /logout just "POST".
  if ((isGet && !route->get) || (isPost && !route->post) || (!isGet && !isPost)) {
    HttpResponse r = ErrorResponse(405, "this page does not take " + request.method);
    std::string allow = route->get ? "GET, HEAD" : "";
    if (route->post) allow += allow.empty() ? "POST" : ", POST";
    r.headers.emplace_back("Allow", allow);
    return Respond(std::move(r));
  }
  // TooLarge has already been through Finish; Respond would add the common headers a second time.
  if (request.body.size() > config_.mostBody) return Reply{Reply::Kind::kRespond, TooLarge(), 0};

  // Parsed for every route, so a bad escape is refused even where the query is not used.
  std::optional<Query> query = ParseQuery(request.query);
  if (!query) return Respond(ErrorResponse(400, "the query has a bad % escape"));

  // A login brings its token in the form, so it goes off before the caller is worked out, and
  // applies its own Origin rule and throttle.
  if (route->handler == Handler::kLoginPage && isPost) return Login(request);

  // Who is asking: a Bearer token decides when there is one; else a live
  // session's cookie.
  Caller caller;
  if (const std::string* authorization = FindHeader(request.headers, "Authorization")) {
    if (std::optional<std::string_view> token = BearerToken(*authorization)) {
      // The wait is checked before the token is compared: during it even the right token gets a
      // 429, and the answer does not tell whether it was right.
      if (std::optional<int64_t> wait = throttle_.Wait(request.peer)) {
        HttpResponse r = ErrorResponse(429, "too many wrong tokens from this address: wait");
        // Rounded up to whole seconds, so that 1500 ms becomes 2; rounded down, the client would
        // come back too early.
        r.headers.emplace_back("Retry-After", std::to_string((*wait + 999) / 1000));
        return Respond(std::move(r));
      }
      if (!TokensEqual(*token, config_.token)) {
        throttle_.Failed(request.peer);
        // A wrong token ends the request here, even when a live session's cookie came with it.
        HttpResponse r = ErrorResponse(401, "the token is wrong");
        r.headers.emplace_back("WWW-Authenticate",
                               "Bearer realm=\"tavelo\", error=\"invalid_token\"");
        return Respond(std::move(r));
      }
      throttle_.Succeeded(request.peer);
      caller.authenticated = true;
    }
  }
  if (!caller.authenticated) {
    const char* name = config_.own.tls ? kSecureSessionCookie : kSessionCookie;
    // A request can carry several Cookie headers, and one name several times, so every value is
    // tried until one is live. A stale cookie in front does not hide a good one.
    for (const Header& h : request.headers) {
      if (!EqualsIgnoringCase(h.first, "Cookie")) continue;
      for (std::string_view value : CookieValues(h.second, name)) {
        if (sessions_.Live(value)) {
          caller = {true, true, std::string(value)};
          break;
        }
      }
      if (caller.authenticated) break;
    }
  }

  if (!route->open && !caller.authenticated) {
    // Only the main page redirects. A script that asked for JSON would follow a redirect and get
    // the login page's HTML, so the other routes say 401.
    if (route->handler == Handler::kPage) return Respond(Redirect("/login"));
    HttpResponse r = ErrorResponse(401, "this needs the token");
    r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"tavelo\"");
    return Respond(std::move(r));
  }
  // A change asked for by the cookie must come from the server's own page:
  // another site's page can make the browser send the cookie, never this
  // Origin.
  if (isPost && caller.byCookie) {
    // A post by cookie with no Origin at all is refused like a foreign one. Callers with a Bearer
    // token skip the rule, since a browser does not add that header to another site's request by
    // itself.
    const std::string* origin = FindHeader(request.headers, "Origin");
    if (origin == nullptr || !IsOwnOrigin(config_.own, *origin) ||
        CountHeaders(request.headers, "Origin") > 1) {
      return Respond(
          ErrorResponse(403, "an action by the page's cookie needs the page's own Origin"));
    }
  }
  return Dispatch(*route, checked.path, request, caller, *query);
}

// The method, the caller and the Origin are settled by now, so the cases check only their
// parameters and the log's presence. Cases that need the monitor return a ticket through
// AskMonitor instead of an answer.
Site::Reply Site::Dispatch(const Route& route, std::string_view path, const HttpRequest& request,
                           const Caller& caller, const Query& query) {
  switch (route.handler) {
    case Handler::kPage: {
      HttpResponse r;
      const Asset* page = FindAsset("index.html");
      r.headers.emplace_back("Content-Type", page->type);
      r.body = std::string(page->bytes);
      return Respond(std::move(r));
    }
    case Handler::kLoginPage: {
      // Only a session's cookie leads on to the page: the browser will send it again there, which
      // it would not do with a Bearer token.
      if (caller.byCookie) return Respond(Redirect("/"));
      std::string note;
      for (const auto& [key, value] : query) {
        // The note becomes part of the text LoginPage searches for, so nothing but the two known
        // words is let through.
        if (key == "note" && (value == "failed" || value == "throttled")) note = value;
      }
      return Respond(LoginPage(note));
    }
    case Handler::kLogout: return Logout(caller);
    case Handler::kAsset: {
      // Found by the decoded path, as the route was (/assets/%61pp.js).
      const Asset* asset = FindAsset(path.substr(kAssetsPrefix.size()));
      if (asset == nullptr) return Respond(ErrorResponse(404, "no such page"));
      HttpResponse r;
      r.headers.emplace_back("Content-Type", asset->type);
      r.body = std::string(asset->bytes);
      return Respond(std::move(r));
    }
    case Handler::kEvents: return OpenStream(request, caller);
    case Handler::kStatus: return Respond(JsonResponse(200, console_.StatusJson()));
    case Handler::kReports: {
      // The fallback 0 is no seq one can ask for; present, not the value, decides whether the page
      // starts at the newest report.
      const Number before = NumberParameter(query, "before", 1, kLatestSeq, 0);
      const Number limit =
          NumberParameter(query, "limit", 1, ReportRing::kMostPerPage, ReportRing::kDefaultPage);
      for (const Number* n : {&before, &limit}) {
        if (!n->problem.empty()) return Respond(ErrorResponse(400, n->problem));
      }
      return Respond(JsonResponse(
          200, console_.ReportsJson(before.present ? std::optional<uint64_t>(before.value)
                                                   : std::nullopt,
                                    static_cast<size_t>(limit.value))));
    }
    case Handler::kLog: {
      const Number page = NumberParameter(query, "page", 0, kDeepestLogPage, 0);
      if (!page.problem.empty()) return Respond(ErrorResponse(400, page.problem));
      std::string text;
      int seen = 0;
      for (const auto& [key, value] : query) {
        if (key != "q") continue;
        text = value;
        ++seen;
      }
      if (seen > 1) return Respond(ErrorResponse(400, "q is given more than once"));
      // The limit counts decoded bytes, so a ü takes two of them. The message spells the number
      // out and must follow any change of kLongestQuery.
      if (text.size() > LogPager::kLongestQuery || !IsValidUtf8(text)) {
        return Respond(ErrorResponse(400, "q must be UTF-8 text of at most 200 bytes"));
      }
      // Refused here, as for clearing the log, so that no place among the monitor's requests is
      // used up.
      if (!console_.LogFile()) {
        return Respond(ErrorResponse(409, "the report goes to the printer: there is no log"));
      }
      return AskMonitor(RequestKind::kLogPage, page.value, std::move(text));
    }
    case Handler::kTraffic: return AskMonitor(RequestKind::kTraffic, 0, "");
    case Handler::kCycle: return AskMonitor(RequestKind::kCycle, 0, "");
    case Handler::kHold: return AskMonitor(RequestKind::kHold, 0, "");
    case Handler::kRelease: return AskMonitor(RequestKind::kRelease, 0, "");
    case Handler::kClearLog:
      if (!console_.LogFile()) {
        return Respond(ErrorResponse(409, "the report goes to the printer: there is no log"));
      }
      return AskMonitor(RequestKind::kClearLog, 0, "");
  }
  return Respond(ErrorResponse(500, "no handler"));
}

// The Origin comes first, then the throttle, then the token, so a form from a foreign page does
// not count as a failed try for the address.
Site::Reply Site::Login(const HttpRequest& request) {
  if (const std::string* origin = FindHeader(request.headers, "Origin")) {
    if (!IsOwnOrigin(config_.own, *origin)) {
      return Respond(ErrorResponse(403, "a login must come from this server's own page"));
    }
  }
  // The form's answers are redirects (the login page with its note), so
  // that a browser's reload never posts the token again.
  if (std::optional<int64_t> wait = throttle_.Wait(request.peer)) {
    HttpResponse r = Redirect("/login?note=throttled");
    r.headers.emplace_back("Retry-After", std::to_string((*wait + 999) / 1000));
    return Respond(std::move(r));
  }
  // A form that cannot be parsed leaves the token empty and goes through the same comparison. If
  // the field is given twice, the last one counts.
  std::optional<Query> form = ParseQuery(request.body);
  std::string token;
  if (form) {
    for (const auto& [key, value] : *form) {
      if (key == "token") token = value;
    }
  }
  // Blanks around a pasted token are not part of it.
  while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r')) {
    token.pop_back();
  }
  while (!token.empty() && token.front() == ' ') token.erase(0, 1);
  if (!TokensEqual(token, config_.token)) {
    // The same throttle serves Bearer tokens, so wrong tries of both kinds are reported for one
    // address.
    throttle_.Failed(request.peer);
    return Respond(Redirect("/login?note=failed"));
  }
  throttle_.Succeeded(request.peer);
  HttpResponse r = Redirect("/");
  r.headers.emplace_back("Set-Cookie", SessionCookie(sessions_.Begin(), false));
  return Respond(std::move(r));
}

// The session's streams are only marked here; their next Read reports the end, and the caller then
// closes them, which keeps the count of open streams right. A Bearer caller has no session to end
// and gets just the redirect and the emptied cookie.
Site::Reply Site::Logout(const Caller& caller) {
  if (caller.byCookie) sessions_.End(caller.session);
  for (auto& [id, s] : streams_) {
    if (caller.byCookie && s.session == caller.session) s.ended = true;
  }
  HttpResponse r = Redirect("/login");
  r.headers.emplace_back("Set-Cookie", SessionCookie("", true));
  return Respond(std::move(r));
}

// Submit gives no ticket when too many requests wait already; then nothing is recorded and the
// client is told when to retry. Otherwise the ticket is the key under which Settle and Abandon
// find the wait.
Site::Reply Site::AskMonitor(RequestKind kind, int64_t page, std::string query) {
  std::optional<uint64_t> ticket = console_.Submit(kind, page, std::move(query));
  if (!ticket) {
    HttpResponse r = ErrorResponse(503, "too many requests wait for the monitor");
    r.headers.emplace_back("Retry-After", std::to_string(config_.retryAfterSeconds));
    return Respond(std::move(r));
  }
  // The first deadline; Settle sets a second one if the monitor has taken the request by then.
  waits_[*ticket] = Wait{kind, clock_.NowMs() + config_.answerDeadlineMs};
  Reply reply;
  reply.kind = Reply::Kind::kWait;
  reply.id = *ticket;
  return reply;
}

// A refusal can answer any kind, so it is looked for first. After that the answer's type must fit
// the kind that was asked; one that does not fit leaves the switch and becomes the 500.
HttpResponse Site::AnswerOf(RequestKind kind, const MonitorAnswer& answer) const {
  if (const auto* refused = std::get_if<Refused>(&answer)) {
    return ErrorResponse(409, refused->reason);
  }
  switch (kind) {
    case RequestKind::kLogPage:
      if (const auto* page = std::get_if<LogPage>(&answer))
        return JsonResponse(200, LogPageJson(*page));
      break;
    case RequestKind::kTraffic:
      if (const auto* t = std::get_if<TrafficCounts>(&answer))
        return JsonResponse(200, TrafficJson(*t));
      break;
    case RequestKind::kCycle:
    case RequestKind::kHold:
    case RequestKind::kRelease:
    case RequestKind::kClearLog:
      if (const auto* done = std::get_if<ActionDone>(&answer)) {
        JsonWriter w;
        w.BeginObject()
            .Key("done")
            .Bool(true)
            .Key("note")
            .String(WebLine(done->note, console_.Charset()))
            .EndObject();
        return JsonResponse(200, w.Take());
      }
      break;
  }
  return ErrorResponse(500, "the monitor gave an answer of another kind");
}

// Nothing means "not yet", or that the ticket is no longer waited for. The answer is looked for
// before the clock, so one that arrives late but before this call still counts. Say the two
// deadlines are 5000 and 60000 ms: a request made at 0 and found taken at 5000 is given up at
// 65000.
std::optional<HttpResponse> Site::Settle(uint64_t ticket) {
  const auto it = waits_.find(ticket);
  if (it == waits_.end()) return std::nullopt;
  Wait& wait = it->second;
  if (std::optional<MonitorAnswer> answer = console_.TakeAnswer(ticket)) {
    // The response is built before the erase, because wait refers into the entry that goes away.
    HttpResponse r = Finish(AnswerOf(wait.kind, *answer));
    waits_.erase(it);
    return r;
  }
  const int64_t now = clock_.NowMs();
  if (now < wait.deadline) return std::nullopt;
  if (!wait.taken) {
    // Withdrawing works only while the monitor has not taken the request, which is what lets the
    // message say that nothing was done.
    if (console_.Withdraw(ticket)) {
      counters_.answersTimedOut += 1;
      waits_.erase(it);
      HttpResponse r = ErrorResponse(
          503,
          "the monitor is busy (a long cycle?) and did not take the request: nothing was done");
      r.headers.emplace_back("Retry-After", std::to_string(config_.retryAfterSeconds));
      return Finish(std::move(r));
    }
    // Taken meanwhile: the monitor is at it, and answers when done.
    wait.taken = true;
    wait.deadline = now + config_.takenDeadlineMs;
    return std::nullopt;
  }
  // The monitor may still finish the request, so the message promises nothing about its effect;
  // the console is told that nobody will fetch the answer.
  console_.Forget(ticket);
  counters_.answersTimedOut += 1;
  waits_.erase(it);
  return Finish(ErrorResponse(503, "the monitor took the request and has not answered"));
}

// The erase tells whether the ticket was still waited for, so one that Settle has finished is left
// alone. The request is not withdrawn, and an action may still take place.
void Site::Abandon(uint64_t ticket) {
  if (waits_.erase(ticket) != 0) console_.Forget(ticket);
}

Site::Reply Site::OpenStream(const HttpRequest& request, const Caller& caller) {
  const WebConsole::Span span = console_.Events();
  const StreamStart start =
      StartOfStream(span.first, span.next, console_.RunTag(),
                    FindHeader(request.headers, "Last-Event-ID"), config_.replayEvents);
  const uint64_t id = nextStream_++;
  Stream& s = streams_[id];
  s.next = start.from;
  // Read sends the prefix ahead of any event: the reconnect time, then the reset frame if
  // StartOfStream asked for one.
  s.prefix = std::string(kRetry);
  if (start.reset) s.prefix += kResetFrame;
  s.lastSentMs = clock_.NowMs();
  // A stream opened with a Bearer token keeps an empty session, which StreamLive takes to mean
  // that no session can end it.
  if (caller.byCookie) s.session = caller.session;
  counters_.streamsOpen += 1;

  Reply reply;
  reply.kind = Reply::Kind::kStream;
  reply.id = id;
  reply.response.headers.emplace_back("Content-Type", "text/event-stream; charset=utf-8");
  // Tells an nginx in front of the server to pass events on at once instead of collecting them.
  reply.response.headers.emplace_back("X-Accel-Buffering", "no");
  reply.response = Finish(std::move(reply.response));
  return reply;
}

// Once ended, a stream stays so. The session is asked about at each call, so the stream stops at
// the first look after the session is gone.
bool Site::StreamLive(Stream& s) {
  if (s.ended) return false;
  if (!s.session.empty() && !sessions_.Live(s.session)) s.ended = true;
  return !s.ended;
}

// Fills the buffer from the prefix, then the frame in progress, then new events, as far as max
// allows. A frame can be split over calls: with max 100, one of 250 bytes goes out as 100, 100 and
// 50, and the last call goes on with the next event. A stream that has ended is not erased here;
// that is left to CloseStream.
Site::StreamRead Site::Read(uint64_t stream, char* buf, size_t max) {
  const auto it = streams_.find(stream);
  if (it == streams_.end()) return {StreamRead::Kind::kEnd, 0};
  Stream& s = it->second;
  if (!StreamLive(s)) return {StreamRead::Kind::kEnd, 0};
  size_t n = 0;
  auto copy = [&](std::string_view from, size_t* offset) {
    const size_t count = std::min(max - n, from.size() - *offset);
    std::memcpy(buf + n, from.data() + *offset, count);
    n += count;
    *offset += count;
  };
  if (!s.prefix.empty()) {
    size_t offset = 0;
    copy(s.prefix, &offset);
    s.prefix.erase(0, offset);
  }
  while (n < max) {
    if (s.current) {
      copy(*s.current, &s.offset);
      // The frame did not fit, so the buffer is full; offset remembers where the next call
      // continues.
      if (s.offset < s.current->size()) break;
      s.current.reset();
      s.offset = 0;
      continue;
    }
    // One event is taken at a time, so a slow browser's backlog stays in the ring and not in the
    // stream.
    std::vector<Frame> next = console_.EventsFrom(s.next, 1);
    if (next.empty()) {
      // Nothing to take: either the stream is up to date, or the ring has
      // dropped the event it was to get next, and its queue overflowed.
      if (s.next < console_.Events().first) {
        // If next is 5 and the ring now starts at 9, events 5 to 8 are lost to this stream. Ending
        // it makes the browser reconnect and start afresh, where going on would leave a silent
        // gap.
        counters_.streamsDropped += 1;
        s.ended = true;
        // Bytes already copied by this call still go out; the following Read reports the end.
        if (n == 0) return {StreamRead::Kind::kEnd, 0};
      }
      break;
    }
    s.current = std::move(next.front());
    s.next += 1;
  }
  const int64_t now = clock_.NowMs();
  // Sent only when nothing else was copied and the whole of it fits, so a heartbeat cannot land in
  // the middle of a frame.
  if (n == 0 && now - s.lastSentMs >= config_.heartbeatMs && max >= kHeartbeat.size()) {
    size_t offset = 0;
    copy(kHeartbeat, &offset);
  }
  if (n == 0) return {StreamRead::Kind::kWait, 0};
  // Any bytes count, so a busy stream gets no heartbeats.
  s.lastSentMs = now;
  return {StreamRead::Kind::kBytes, n};
}

// An unknown or ended stream counts as ready too, because only a Read tells the caller that it is
// over.
bool Site::StreamReady(uint64_t stream) {
  const auto it = streams_.find(stream);
  if (it == streams_.end()) return true;
  Stream& s = it->second;
  if (!StreamLive(s) || !s.prefix.empty() || s.current) return true;
  const WebConsole::Span span = console_.Events();
  // Below first, the event was dropped and Read has to end the stream; below next, there is an
  // event to send.
  if (s.next < span.first || s.next < span.next) return true;
  return clock_.NowMs() - s.lastSentMs >= config_.heartbeatMs;
}

// Needed after Read has reported the end as well. A second call for the same stream finds nothing
// and does not lower the count again.
void Site::CloseStream(uint64_t stream) {
  if (streams_.erase(stream) != 0) counters_.streamsOpen -= 1;
}

void Site::EndStreams() {
  for (auto& [id, s] : streams_) s.ended = true;
}

// The earliest of the waits' deadlines and the streams' heartbeats, or nothing when there are
// neither. With a deadline at 9000, and a stream that last sent at 1000 with a heartbeat of 15000,
// it is 9000. The time may already have passed. New events and answers are not foreseen here, so
// the caller must learn of them another way.
std::optional<int64_t> Site::NextDueMs() const {
  std::optional<int64_t> due;
  auto earliest = [&due](int64_t t) {
    if (!due || t < *due) due = t;
  };
  for (const auto& [ticket, wait] : waits_) earliest(wait.deadline);
  for (const auto& [id, s] : streams_) earliest(s.lastSentMs + config_.heartbeatMs);
  return due;
}

}  // namespace tavelo::web
