// The web console's server on Linux: libmicrohttpd (loaded at run time,
// only when the web console is asked for) on one thread of its own, its
// listening socket (a loopback TCP address, a Unix socket, or the socket
// systemd passed), TLS through libmicrohttpd's GnuTLS, and the token file
// on the disk. The only code that calls libmicrohttpd and the socket API.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "web/listen_address.h"
#include "web/site.h"
#include "web/web_console.h"

namespace tavelo::host {

extern const char kLibMicrohttpdName[];

struct WebServerOptions {
  // kTcp (port 0: the kernel's choice), kUnix or kSystemd. A TCP address
  // that is not a loopback address needs the certificate and the key.
  web::ListenAddress address;
  std::string certFile;  // PEM; TLS when both are set
  std::string keyFile;
  std::string origin;  // TAVELO_WEB_ORIGIN, or ""
  std::string token;
  unsigned connectionLimit = 256;
  size_t connectionMemory = size_t{64} * 1024;  // request line and headers must fit
  unsigned timeoutSeconds = 60;                 // a client that makes no progress is closed
  web::SiteConfig site;                         // its `own` and `token` are filled in here
};

class LinuxWebServer {
 public:
  // Listens and starts the server's thread; nothing, with *problem saying
  // why, when it cannot (libmicrohttpd missing, the address in use, a
  // certificate that does not load, ...).
  static std::unique_ptr<LinuxWebServer> Start(web::WebConsole& console,
                                               const WebServerOptions& options,
                                               std::string* problem);
  ~LinuxWebServer();
  LinuxWebServer(const LinuxWebServer&) = delete;
  LinuxWebServer& operator=(const LinuxWebServer&) = delete;

  // Ends every stream, answers every waiting request, closes the
  // connections and the socket (a Unix socket's file is removed), and
  // joins the thread. The destructor does it too.
  void Stop();

  // The descriptor the monitor's wait polls: readable when requests wait
  // in the console's inbox.
  int MonitorWakeDescriptor() const;
  // The TCP port listened on (0 for a Unix socket).
  int Port() const;
  // The page's address as the browser opens it ("http://127.0.0.1:8787/"),
  // "" for a Unix socket without TAVELO_WEB_ORIGIN.
  std::string Url() const;
  const web::Site::Counters& counters() const;

  struct Impl;

 private:
  explicit LinuxWebServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Bytes from the system's random source (getrandom).
void SystemRandomBytes(uint8_t* bytes, size_t count);

// The token of a token file, checked by web::TokenFileProblem (the file's
// mode and owner) and web::TokenInFile; nothing, with *problem naming the
// file (never its contents), when it cannot be used. `followLinks` false:
// a symbolic link at the path is refused.
std::optional<std::string> ReadTokenFile(const std::string& path, bool followLinks,
                                         std::string* problem);

// Makes a key file with a new token at the path: created anew (never over
// an existing file or a link), mode 0600, written and synced, and given
// the owner (user and group) when one is named; removed again when any of
// it fails. Returns the token, or nothing with *problem.
struct FileOwner {
  uid_t user;
  gid_t group;
};
std::optional<std::string> MakeKeyFile(const std::string& path, std::optional<FileOwner> owner,
                                       std::string* problem);

}  // namespace tavelo::host
