/*
 * Turns the text of the environment variables into checked settings, or into one line that says
 * what is wrong. ReadWebSettings drives it: ParseListenAddress splits the address and hands its
 * parts to the port, IPv4 and IPv6 parsers, and the loopback test on the resulting bytes then
 * decides whether TLS is required. IsOrigin uses the same port and IPv6 parsers for the public
 * origin. The parsers must match their whole input and write their result only on success. No name
 * is looked up, and no file or socket is opened.
 */
#include "web/listen_address.h"

#include <vector>

namespace tavelo::web {

namespace {

constexpr size_t kLongestUnixPath = 107;  // sun_path less its NUL

// The digit's value from 0 to 15, or -1 for a character that is not a hex digit.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes 1 to 65535 without leading zeros, so "08787" fails. The limit of five characters keeps v
// at 99999 or less, so it cannot overflow. "0" fails the range check; a caller that allows it must
// test for it first.
bool ParsePort(std::string_view text, int* port) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return false;
  *port = v;
  return true;
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

}  // namespace

// Eats the text from the front, part by part. A fourth digit ends the parse at once, which keeps v
// small however long the input is.
bool ParseIpv4(std::string_view text, std::array<uint8_t, 4>* bytes) {
  std::array<uint8_t, 4> out{};
  for (int part = 0; part < 4; ++part) {
    size_t len = 0;
    int v = 0;
    while (len < text.size() && text[len] >= '0' && text[len] <= '9') {
      v = v * 10 + (text[len] - '0');
      ++len;
      if (len > 3) return false;
    }
    // An empty part, a value above 255 and a leading zero ("01") are refused here; a single "0" is
    // fine.
    if (len == 0 || v > 255 || (len > 1 && text[0] == '0')) return false;
    out[static_cast<size_t>(part)] = static_cast<uint8_t>(v);
    text.remove_prefix(len);
    if (part < 3) {
      if (text.empty() || text[0] != '.') return false;
      text.remove_prefix(1);
    }
  }
  // Anything left after the fourth part, such as a fifth one, makes the address invalid.
  if (!text.empty()) return false;
  *bytes = out;
  return true;
}

bool ParseIpv6(std::string_view text, std::array<uint8_t, 16>* bytes) {
  // The groups before and after "::" (at most one), each of 1 to 4 hex
  // digits; an IPv4 address may take the place of the last two.
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  bool compressed = false;
  // A leading "::" is taken before the loop, which refuses an empty group. Alone it is the
  // all-zero address; a single leading colon, as in ":1", is an error.
  if (text.size() >= 2 && text.substr(0, 2) == "::") {
    compressed = true;
    text.remove_prefix(2);
    if (text.empty()) {
      *bytes = {};
      return true;
    }
  } else if (text.empty() || text[0] == ':') {
    return false;
  }
  for (;;) {
    // Chosen anew on each turn: once "::" has been seen, further groups go to the tail.
    std::vector<uint16_t>& groups = compressed ? tail : head;
    const size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      std::array<uint8_t, 4> v4;
      if (!ParseIpv4(group, &v4)) return false;
      groups.push_back(static_cast<uint16_t>(v4[0] << 8 | v4[1]));
      groups.push_back(static_cast<uint16_t>(v4[2] << 8 | v4[3]));
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    uint16_t v = 0;
    for (char c : group) {
      const int h = Hex(c);
      if (h < 0) return false;
      v = static_cast<uint16_t>(v << 4 | h);
    }
    groups.push_back(v);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    // One colon is already removed, so another one here means "::". It may end the text ("1::"),
    // while a single colon at the end ("1:") may not.
    if (!text.empty() && text[0] == ':') {
      if (compressed) return false;
      compressed = true;
      text.remove_prefix(1);
      if (text.empty()) break;
    } else if (text.empty()) {
      return false;
    }
  }
  const size_t count = head.size() + tail.size();
  // "::" must stand for at least one group, hence at most 7 written ones beside it; without it
  // there must be exactly 8.
  if (compressed ? count > 7 : count != 8) return false;
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < head.size(); ++i) {
    out[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(head[i] & 0xFF);
  }
  for (size_t i = 0; i < tail.size(); ++i) {
    // The tail is aligned to the end, and the gap keeps its zeros. For "fe80::1:2" the tail has
    // two groups, which land at 6 and 7, bytes 12 to 15.
    const size_t at = 8 - tail.size() + i;
    out[2 * at] = static_cast<uint8_t>(tail[i] >> 8);
    out[2 * at + 1] = static_cast<uint8_t>(tail[i] & 0xFF);
  }
  *bytes = out;
  return true;
}

bool IsLoopbackIpv4(const std::array<uint8_t, 4>& b) { return b[0] == 127; }

bool IsLoopbackIpv6(const std::array<uint8_t, 16>& b) {
  bool zeros = true;
  for (int i = 0; i < 10; ++i) zeros = zeros && b[static_cast<size_t>(i)] == 0;
  if (zeros && b[10] == 0xFF && b[11] == 0xFF) return b[12] == 127;  // ::ffff:127.x.x.x
  for (int i = 10; i < 15; ++i) zeros = zeros && b[static_cast<size_t>(i)] == 0;
  return zeros && b[15] == 1;
}

// A Unix socket or one passed by systemd counts as loopback, so ReadWebSettings accepts it without
// TLS.
bool ListenAddress::Loopback() const {
  if (kind != Kind::kTcp) return true;
  if (ipv6) return IsLoopbackIpv6(bytes);
  return IsLoopbackIpv4({bytes[0], bytes[1], bytes[2], bytes[3]});
}

// The fixed word and the "unix:" prefix are tried first; whatever is left must be HOST:PORT.
// *problem is written only when the result is empty.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* problem) {
  ListenAddress a;
  const std::string shown(text);
  if (text == "systemd") {
    a.kind = ListenAddress::Kind::kSystemd;
    return a;
  }
  if (text.substr(0, 5) == "unix:") {
    a.kind = ListenAddress::Kind::kUnix;
    a.path = std::string(text.substr(5));
    if (a.path.empty() || a.path.size() > kLongestUnixPath ||
        a.path.find('\0') != std::string::npos) {
      *problem = "TAVELO_WEB=" + shown + ": unix: takes a socket's path of 1 to 107 bytes";
      return std::nullopt;
    }
    return a;
  }
  const std::string usage = "TAVELO_WEB=" + shown +
                            " is not understood: give HOST:PORT (127.0.0.1:8787, [::1]:8787), "
                            "unix:PATH or systemd";
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    // The length is tested before the character after the bracket is read, so "[::1]" alone is
    // refused without reading past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *problem = usage;
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    a.ipv6 = true;
  } else {
    // The last colon splits the text, so "::1:8787" gives the host "::1", which ParseIpv4 then
    // refuses: IPv6 needs its brackets.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      *problem = usage;
      return std::nullopt;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Port 0: a free port the system picks, which the start's line names
  // (for tests and a first look; a browser's bookmark needs a fixed one).
  if (port == "0") {
    a.port = 0;
  } else if (!ParsePort(port, &a.port)) {
    *problem = "TAVELO_WEB=" + shown + ": the port must be a number from 0 to 65535";
    return std::nullopt;
  }
  if (a.ipv6) {
    if (!ParseIpv6(host, &a.bytes)) {
      *problem = usage;
      return std::nullopt;
    }
  } else {
    // The only name accepted. It is replaced before parsing, so the stored host is numeric too.
    if (host == "localhost") host = "127.0.0.1";
    std::array<uint8_t, 4> v4;
    if (!ParseIpv4(host, &v4)) {
      *problem = usage;
      return std::nullopt;
    }
    for (size_t i = 0; i < 4; ++i) a.bytes[i] = v4[i];
  }
  a.host = std::string(host);
  return a;
}

bool IsOrigin(std::string_view text) {
  std::string_view rest;
  if (text.substr(0, 7) == "http://") {
    rest = text.substr(7);
  } else if (text.substr(0, 8) == "https://") {
    rest = text.substr(8);
  } else {
    return false;
  }
  std::string_view host = rest;
  std::string_view port;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    std::array<uint8_t, 16> v6;
    if (!ParseIpv6(rest.substr(1, close - 1), &v6)) return false;
    host = {};
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return false;
      port = rest.substr(close + 2);
      if (port.empty()) return false;
    }
  } else {
    const size_t colon = rest.find(':');
    if (colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host) {
      if (!IsHostNameChar(c)) return false;
    }
  }
  int p;
  return port.empty() || ParsePort(port, &p);
}

std::string NotLoopbackProblem(std::string_view address) {
  return "TAVELO_WEB=" + std::string(address) +
         " is not a loopback address: the web console serves other machines only over TLS "
         "(set TAVELO_WEB_CERT and TAVELO_WEB_KEY), or through a reverse proxy in front of a "
         "loopback address";
}

// Checks the values in a fixed order and stops at the first fault, so *problem holds one line.
std::optional<WebSettings> ReadWebSettings(const char* web, const char* cert, const char* key,
                                           const char* tokenFile, const char* origin,
                                           std::string* problem) {
  WebSettings s;
  // Without an address the console is off, and the other variables are not looked at.
  if (web == nullptr || *web == '\0') return s;
  std::optional<ListenAddress> address = ParseListenAddress(web, problem);
  if (!address) return std::nullopt;
  s.enabled = true;
  s.address = *address;
  const bool hasCert = cert != nullptr && *cert != '\0';
  const bool hasKey = key != nullptr && *key != '\0';
  if (hasCert != hasKey) {
    *problem = "TAVELO_WEB_CERT and TAVELO_WEB_KEY go together: name both, or neither";
    return std::nullopt;
  }
  if (hasCert) {
    s.certFile = cert;
    s.keyFile = key;
  }
  // Tls() looks at certFile, so this test has to come after the certificate is stored.
  if (!s.Tls() && !s.address.Loopback()) {
    *problem = NotLoopbackProblem(web);
    return std::nullopt;
  }
  if (tokenFile != nullptr) s.tokenFile = tokenFile;
  if (origin != nullptr && *origin != '\0') {
    if (!IsOrigin(origin)) {
      *problem = std::string("TAVELO_WEB_ORIGIN=") + origin +
                 " is not an origin: give scheme, host and port as the browser shows them "
                 "(https://board.example.org)";
      return std::nullopt;
    }
    s.origin = origin;
  }
  return s;
}

}  // namespace tavelo::web
