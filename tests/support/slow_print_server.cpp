/*
 * Starts a Python script as a child process listening on a Unix socket in the scratch directory,
 * and follows it by the words it prints. The constructor returns after "listening" appears, which
 * the script prints once the socket is bound and listening, so a test can connect as soon as ok()
 * is true. WaitForRequests then counts the "request" lines, printed when a request has been read
 * whole. The script's prints flush at once; left in Python's buffer, they would keep both waits
 * waiting.
 */
#include "support/slow_print_server.h"

#include <unistd.h>

#include <string_view>

namespace tavelo::test {
namespace {

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kBoundMs = 20'000;

// The server: one thread per connection. The request is read whole (its
// headers, a "100 Continue" when it asks for one, and Content-Length
// bytes of body) before the mode's answer begins.
constexpr char kScript[] = R"(
import socket, sys, threading, time
path, mode = sys.argv[1], sys.argv[2]
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(16)
print("listening", flush=True)

def serve(conn):
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        fields = {}
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            fields[name.strip().lower()] = value.strip()
        if fields.get(b"expect", b"").lower() == b"100-continue":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        length = int(fields.get(b"content-length", b"0"))
        while len(body) < length:
            chunk = conn.recv(65536)
            if not chunk:
                return
            body += chunk
        print("request", flush=True)
        if mode == "close":
            return
        if mode == "trickle":
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
            while True:
                time.sleep(0.3)
                conn.sendall(b"X-Wait: 1\r\n")
        while conn.recv(65536):
            pass
    except OSError:
        pass
    finally:
        conn.close()

while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)";

// The script compares its second argument with "close" and "trickle"; any other word leaves it
// reading without an answer, which is how "silent" works.
const char* ModeName(SlowMode mode) {
  switch (mode) {
    case SlowMode::kTrickle: return "trickle";
    case SlowMode::kSilent: return "silent";
    case SlowMode::kClose: return "close";
  }
  return "silent";
}

// The search resumes one character past a hit, so overlapping hits would count too; "request\n"
// cannot overlap itself.
std::size_t Count(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace

SlowPrintServer::SlowPrintServer(SlowMode mode) {
  if (access(kPython, X_OK) != 0) {
    problem_ = "python3 is not installed (Debian's python3)";
    return;
  }
  // With -c, Python puts the arguments after the script in sys.argv[1] and [2]: the socket path,
  // then the mode.
  server_ = std::make_unique<ChildProcess>(
      SpawnOptions{.argv = {kPython, "-c", kScript, Socket(), ModeName(mode)},
                   .dir = dir_.path(),
                   .env = {},
                   .inputFromPipe = false});
  running_ = server_->WaitForText("listening\n", kBoundMs);
  if (!running_) problem_ = "the slow print server did not start: " + server_->Errors();
}

// Members go in reverse order, so server_ is destroyed before dir_ removes the directory holding
// its socket.
SlowPrintServer::~SlowPrintServer() = default;  // the runner kills and reaps it

bool SlowPrintServer::WaitForRequests(int count) {
  // Without Python there is no child, and the answer is false at once.
  return server_ != nullptr &&
         server_->WaitForOutput(
             [&](const std::string& out) {
               return Count(out, "request\n") >= static_cast<std::size_t>(count);
             },
             kBoundMs);
}

}  // namespace tavelo::test
