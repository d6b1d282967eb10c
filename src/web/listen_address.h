// The web console's settings from the environment: where it listens
// (TAVELO_WEB), TLS (TAVELO_WEB_CERT, TAVELO_WEB_KEY), the token file
// (TAVELO_WEB_TOKEN_FILE) and a public origin (TAVELO_WEB_ORIGIN); and the
// rule that a server without TLS listens on a loopback address only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::web {

struct ListenAddress {
  enum class Kind : uint8_t { kTcp, kUnix, kSystemd };
  Kind kind = Kind::kTcp;
  std::string host;  // kTcp: the numeric address as written, without brackets
  bool ipv6 = false;
  std::array<uint8_t, 16> bytes{};  // kTcp: the address (IPv4 in the first 4)
  int port = 0;
  std::string path;  // kUnix

  // The host as a URL writes it: "127.0.0.1", "[::1]".
  std::string UrlHost() const { return ipv6 ? "[" + host + "]" : host; }
  bool Loopback() const;
};

// "127.0.0.1:8787", "[::1]:8787", "localhost:8787" (127.0.0.1), port 0
// for a free one the system picks,
// "unix:PATH" or "systemd" (the socket passed by socket activation).
// Nothing, with *problem saying why, for anything else.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* problem);

// A numeric IPv4 address ("192.0.2.1": four decimal parts, no leading
// zeros) or IPv6 address ("::1", "fe80::1:2", "::ffff:127.0.0.1").
bool ParseIpv4(std::string_view text, std::array<uint8_t, 4>* bytes);
bool ParseIpv6(std::string_view text, std::array<uint8_t, 16>* bytes);

// 127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6.
bool IsLoopbackIpv4(const std::array<uint8_t, 4>& bytes);
bool IsLoopbackIpv6(const std::array<uint8_t, 16>& bytes);

// An origin as TAVELO_WEB_ORIGIN gives it: "http" or "https", "://", a host
// name or a numeric address, an optional port, and nothing after it.
bool IsOrigin(std::string_view text);

struct WebSettings {
  bool enabled = false;  // TAVELO_WEB set and not empty
  ListenAddress address;
  std::string certFile;  // both or none
  std::string keyFile;
  std::string tokenFile;  // "" for TAVELO.key beside the state file
  std::string origin;     // "" for none
  bool Tls() const { return !certFile.empty(); }
};

// The settings from the variables' values (nullptr: unset). Nothing, with
// *problem set to the line to show, when a value is not understood, when
// only one of the certificate and the key is named, or when a TCP address
// is not a loopback address and there is no TLS.
std::optional<WebSettings> ReadWebSettings(const char* web, const char* cert, const char* key,
                                           const char* tokenFile, const char* origin,
                                           std::string* problem);

// The line that refuses a server without TLS on another address than a
// loopback one.
std::string NotLoopbackProblem(std::string_view address);

}  // namespace tavelo::web
