// The web console without the monitor: the real server and page, in front
// of a board scripted from standard input (or storing a message now and
// then by itself). For the browser test, and for a look at the page:
//
//   build/tests/browser/web_fake_board --demo
//
// prints the page's address and the token file's path; open the address,
// log in with the file's first line. Lines on standard input:
//   store SUBJECT        a new message, reported as a cycle reports it
//   store-held SUBJECT   the same, held
//   note TEXT            a console note
//   quit                 (or the end of the input)
// Each line done is answered on standard output ("stored 1041", "noted"),
// and each request the board served as "served hold" and so on.
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "host/linux/iconv_charsets.h"
#include "host/linux/web_server.h"
#include "web/fake_board.h"
#include "web/token.h"

namespace {

using tavelo::host::LinuxWebServer;
using tavelo::host::WebServerOptions;

constexpr int kDemoEveryMs = 10'000;

int Usage() {
  std::fprintf(stderr,
               "usage: web_fake_board [--listen HOST:PORT|unix:PATH] [--token-file FILE] "
               "[--printer] [--demo]\n");
  return 2;
}

const char* const kDemoSubjects[] = {
    "Sked on 80 m tonight?",
    "DX cluster down again",
    "Gr\x81\xe1\x65 aus M\x81nchen",
    "Contest rules 2027",
    "<script>alert('not run')</script>",
    "Antenna for sale",
};

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:0";
  std::string tokenFile;
  bool printer = false;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--listen" && i + 1 < argc) {
      listen = argv[++i];
    } else if (a == "--token-file" && i + 1 < argc) {
      tokenFile = argv[++i];
    } else if (a == "--printer") {
      printer = true;
    } else if (a == "--demo") {
      demo = true;
    } else {
      return Usage();
    }
  }

  WebServerOptions options;
  std::string problem;
  // Port 0 (the kernel's choice) is allowed here, not in TAVELO_WEB.
  std::string parsed = listen;
  const bool anyPort = parsed.size() > 2 && parsed.compare(parsed.size() - 2, 2, ":0") == 0;
  if (anyPort) parsed.replace(parsed.size() - 1, 1, "1");
  std::optional<tavelo::web::ListenAddress> address =
      tavelo::web::ParseListenAddress(parsed, &problem);
  if (!address) {
    std::fprintf(stderr, "web_fake_board: %s\n", problem.c_str());
    return 2;
  }
  if (anyPort) address->port = 0;
  options.address = *address;

  std::string keyDir;
  if (tokenFile.empty()) {
    char dir[] = "/tmp/tavelo-web-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      std::perror("web_fake_board: mkdtemp");
      return 1;
    }
    keyDir = dir;
    tokenFile = keyDir + "/TAVELO.key";
    if (!tavelo::host::MakeKeyFile(tokenFile, std::nullopt, &problem)) {
      std::fprintf(stderr, "web_fake_board: %s\n", problem.c_str());
      return 1;
    }
  }
  std::optional<std::string> token = tavelo::host::ReadTokenFile(tokenFile, true, &problem);
  if (!token) {
    std::fprintf(stderr, "web_fake_board: %s\n", problem.c_str());
    return 1;
  }
  options.token = *token;

  uint8_t tag[4];
  tavelo::host::SystemRandomBytes(tag, sizeof tag);
  tavelo::web::WebConsole console(tavelo::host::DefaultBoardCharset(),
                                  tavelo::web::TokenOfRandomBytes(tag, sizeof tag));
  tavelo::web::FakeBoard board(console, !printer);
  for (int h : {150, 149, 120, 97, 96, 96, 72, 50, 49, 49, 49, 30, 26, 5, 3, 1})
    board.StoreEarlier(h);
  std::unique_ptr<LinuxWebServer> server = LinuxWebServer::Start(console, options, &problem);
  if (!server) {
    std::fprintf(stderr, "web_fake_board: %s\n", problem.c_str());
    return 1;
  }
  std::printf("url %s\ntoken-file %s\n", server->Url().c_str(), tokenFile.c_str());
  std::fflush(stdout);
  board.Note(" [WEB CONSOLE OF A FAKE BOARD]");
  if (demo) {
    board.Store("Welcome to the demo board", false);
    board.Store("A held message", true);
  }

  size_t served = 0;
  size_t demoNext = 0;
  std::string input;
  bool open = true;
  while (open) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {server->MonitorWakeDescriptor(), POLLIN, 0}};
    const int ready = poll(fds, 2, demo ? kDemoEveryMs : -1);
    if (ready == 0 && demo) {
      const size_t n = demoNext++ % (sizeof kDemoSubjects / sizeof kDemoSubjects[0]);
      board.Store(kDemoSubjects[n], n % 3 == 1);
    }
    if (fds[1].revents & POLLIN) {
      board.Serve();
      for (; served < board.served().size(); ++served) {
        std::printf("served %s\n", tavelo::web::RequestKindName(board.served()[served]));
      }
      std::fflush(stdout);
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[4096];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      input.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = input.find('\n')) != std::string::npos;) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        if (line.rfind("store ", 0) == 0 || line.rfind("store-held ", 0) == 0) {
          const bool held = line.rfind("store-held ", 0) == 0;
          board.Store(line.substr(held ? 11 : 6), held);
          std::printf("stored %d\n", board.messages().back().number);
        } else if (line.rfind("note ", 0) == 0) {
          board.Note(" " + line.substr(5));
          std::printf("noted\n");
        } else if (line == "quit") {
          open = false;
          break;
        } else {
          std::printf("unknown %s\n", line.c_str());
        }
        std::fflush(stdout);
      }
    }
  }
  server->Stop();
  if (!keyDir.empty()) {
    unlink(tokenFile.c_str());
    rmdir(keyDir.c_str());
  }
  return 0;
}
