// The web service seam of the host: what the web console asks of the
// system. The token it is opened with (a token file the sysop names, or
// the key file beside the state file, made at the first start), random
// bytes, the server (its socket and its own thread) and the signal the
// server raises when a request waits for the monitor. LinuxWebService
// (host/linux/web_service.h) serves with libmicrohttpd; FakeWebService
// (host/fake/web_service.h) keeps its token files in the double's file
// system and lets a test put requests in as the server would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavelo::web {
class WebConsole;
struct WebSettings;
}  // namespace tavelo::web

namespace tavelo::host {

// Where the web console's token is kept.
struct TokenPlace {
  std::string path;  // as the system takes it, from the working directory
  // A file the sysop named (TAVELO_WEB_TOKEN_FILE): only read, symbolic
  // links followed. Otherwise the key file beside the state file: no link
  // is followed, and a missing one is made.
  bool named = false;
  // A key file made anew is given this file's user and group (the state
  // file's) when the monitor runs as root, so that the service of the
  // board's user can read it later; otherwise it is the monitor's own.
  std::string ownerOf;
};

// What TakeToken found: the token, or the line that says why there is none
// (it names the file, never its bytes).
struct TokenTaken {
  std::string token;
  bool made = false;  // the key file was made now
  std::string problem;
};

class WebService {
 public:
  virtual ~WebService() = default;

  // The token: read from the file at place.path, which must be a regular
  // file that neither its group nor others may read or write, owned by the
  // monitor's user (or by root), whose first line is the token (32 to 512
  // visible ASCII characters). A missing key file (not a named one) is made
  // with a token of 256 random bits, exclusively (never over a file or a
  // link), mode 0600, written whole and synced; one that cannot be made
  // whole is removed again.
  virtual TokenTaken TakeToken(const TokenPlace& place) = 0;
  // Bytes from the system's random source.
  virtual void RandomBytes(uint8_t* bytes, size_t count) = 0;

  // Listens where the settings say and starts the server on a thread of
  // its own, serving `console` to those who give `token`; the page's
  // address in *url ("" for a socket without a public origin). False, with
  // *problem the line that says why, when it cannot (the address in use,
  // the library missing, a certificate that does not load, ...). At most
  // one server at a time; `console` must outlive it.
  virtual bool Serve(web::WebConsole& console, const web::WebSettings& settings,
                     const std::string& token, std::string* url, std::string* problem) = 0;
  // Ends the server: every stream and waiting request answered, the
  // socket closed, its thread joined. Nothing when none is serving.
  virtual void EndServing() = 0;

  // True when the server has put a request into the console's inbox that
  // the monitor has not taken yet (WebConsole::TakeRequests takes it back).
  // Never blocks, takes nothing.
  virtual bool RequestWaiting() = 0;
  // What a wait sleeps on for the requests (Terminal::Wait): on Linux a
  // descriptor readable while one waits; -1 when none is serving.
  virtual int RequestDescriptor() = 0;
};

// The seam of a host bundle made without a web service: no token, no
// server (Serve says so), no request ever waiting.
class NoWebService : public WebService {
 public:
  TokenTaken TakeToken(const TokenPlace& place) override;
  void RandomBytes(uint8_t* bytes, size_t count) override;
  bool Serve(web::WebConsole& console, const web::WebSettings& settings, const std::string& token,
             std::string* url, std::string* problem) override;
  void EndServing() override;
  bool RequestWaiting() override;
  int RequestDescriptor() override;
};

WebService& NoWebSeam();

}  // namespace tavelo::host
