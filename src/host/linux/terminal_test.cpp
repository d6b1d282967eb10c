// LinuxTerminal's own cases, beyond its contract (terminal_contract_test):
// a pseudo-terminal's raw mode, keys and character set, the window's rows,
// a broken output pipe, and the stop signals that end the wait.
#include "host/linux/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/charsets.h"
#include "support/lock_holder.h"
#include "support/piped_host.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

using piped::Drain;
using piped::Pipe;
using piped::PipedHost;

TEST(LinuxHostConsoleTest, TerminalShowsControlBytesAsDots) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  cfmakeraw(&t);  // the bytes through as they are written
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  Pipe in, err;
  {
    LinuxHost host(HostStreams{in.fd[0], slave, err.fd[1], false});
    host.terminal.WriteConsole(std::string("\x1b[31mX\x07\x7f\0\tY\r\n", 12));
    host.terminal.WriteStandardOutput("\x1b[0m");  // the fatal note and the like: unchanged
  }
  // The last output left its line open: the host ends it as it goes, so
  // that the shell's prompt starts a line of its own.
  EXPECT_EQ(Drain(master), std::string(".[31mX..\0\tY\r\n", 12) + "\x1b[0m\r\n");
  close(master);
  close(slave);
}

// A raw pseudo-terminal with the given rows (0: the size unset).
struct RawTerminal {
  explicit RawTerminal(int rows = 0) {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t;
    EXPECT_EQ(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    EXPECT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    if (rows > 0) Resize(rows);
  }
  ~RawTerminal() {
    close(master);
    close(slave);
  }
  void Resize(int rows) const {
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = 80;
    EXPECT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  }
  int master = -1;
  int slave = -1;
};

// The board's bytes as the terminal's character set shows them; what goes
// to the terminal is one write per statement, the fatal note unchanged, and
// no line end is added when the last output ended its line.
TEST(LinuxHostConsoleTest, TerminalShowsTheBoardsCharacterSet) {
  struct Case {
    bool utf8Terminal;
    const char* set;
    std::string shown;
  };
  const std::string bytes =
      "Gr\x81\xe1"
      "e \xc2\x9b"
      "2J\r\n";
  const Case kCases[] = {
      {.utf8Terminal = true, .set = "CP437", .shown = "Grüße ┬¢2J\r\n"},
      {.utf8Terminal = true, .set = "ISO-8859-1", .shown = "Gr.áe Â.2J\r\n"},
      {.utf8Terminal = true, .set = "UTF-8", .shown = "Gr..e ..2J\r\n"},
      {.utf8Terminal = false,
       .set = "CP437",
       .shown = "Gr.\xe1"
                "e \xc2."
                "2J\r\n"},
  };
  for (const Case& c : kCases) {
    RawTerminal term;
    Pipe in, err;
    {
      LinuxHost host(HostStreams{in.fd[0], term.slave, err.fd[1], false});
      host.linuxTerminal().SetConsoleCharset({c.utf8Terminal, test::Charset(c.set)});
      host.terminal.WriteConsole(bytes);
    }
    EXPECT_EQ(Drain(term.master), c.shown);
  }
}

TEST(LinuxHostConsoleTest, TerminalRowsFollowTheWindow) {
  RawTerminal term(24);
  Pipe in, err;
  LinuxHost host(HostStreams{in.fd[0], term.slave, err.fd[1], false});
  EXPECT_EQ(host.terminal.TerminalRows(), 24);
  term.Resize(40);
  EXPECT_EQ(host.terminal.TerminalRows(), 40);
  // Not a terminal, or a terminal that does not say: unknown.
  RawTerminal unset;
  LinuxHost unsized(HostStreams{in.fd[0], unset.slave, err.fd[1], false});
  EXPECT_EQ(unsized.terminal.TerminalRows(), 0);
  PipedHost piped;
  EXPECT_EQ(piped.host.terminal.TerminalRows(), 0);
}

TEST(LinuxHostConsoleTest, BrokenOutputPipeAsksToStop) {
  PipedHost p;
  p.out.CloseRead();
  p.host.terminal.WriteConsole("line\r\n");
  EXPECT_TRUE(p.host.stop.StopRequested());
}

TEST(LinuxHostKeyboardTest, NullInputEndsAtOnce) {
  const int null = open("/dev/null", O_RDWR);
  ASSERT_GE(null, 0);
  {
    LinuxHost host(HostStreams{null, null, null, false});
    host.terminal.WaitForKey(60'000);
    EXPECT_EQ(host.terminal.ReadKey().status, KeyRead::Status::kEnded);
  }
  close(null);
}

// The keyboard on a terminal: raw mode while the host lives, sequences
// decoded, ESC alone after a short wait, the erase character as 08h.
class LinuxHostTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    t.c_lflag |= ECHO | ICANON | ISIG;
    t.c_cc[VERASE] = 0x7F;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The next key, waiting for it as the monitor's loop does; "<none>"
  // when none comes in a number of waits, "<ended>" at the end of input.
  static std::string NextKey(LinuxHost& host) {
    for (int i = 0; i < 50; ++i) {
      const KeyRead k = host.terminal.ReadKey();
      if (k.status == KeyRead::Status::kKey) return k.key;
      if (k.status == KeyRead::Status::kEnded) return "<ended>";
      host.terminal.WaitForKey(200);
    }
    return "<none>";
  }
  bool Raw() const {
    termios t;
    return tcgetattr(slave_, &t) == 0 && !(t.c_lflag & (ECHO | ICANON | ISIG));
  }
  bool Restored() const {
    termios t;
    return tcgetattr(slave_, &t) == 0 && t.c_lflag == cooked_.c_lflag &&
           t.c_iflag == cooked_.c_iflag && t.c_cc[VMIN] == cooked_.c_cc[VMIN];
  }

  int master_ = -1, slave_ = -1;
  termios cooked_;
  Pipe out_;
};

std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

TEST_F(LinuxHostTerminalTest, KeysFromTheTerminal) {
  {
    LinuxHost host(HostStreams{slave_, out_.fd[1], out_.fd[1], false});
    EXPECT_TRUE(Raw());
    EXPECT_EQ(host.terminal.ReadKey().status, KeyRead::Status::kNone);
    Type("\x1b[A\x1bOP\x1b[24~");
    EXPECT_EQ(NextKey(host), Scan(0x48));
    EXPECT_EQ(NextKey(host), Scan(0x3B));
    EXPECT_EQ(NextKey(host), Scan(0x86));
    Type("\x7f\x03\r");  // erase, Ctrl-C and Enter as their bytes
    EXPECT_EQ(NextKey(host), "\x08");
    EXPECT_EQ(NextKey(host), "\x03");
    EXPECT_EQ(NextKey(host), "\r");
    Type("\x1b[99~q");  // an unknown key is dropped
    EXPECT_EQ(NextKey(host), "q");
    Type("\x1b");  // ESC alone: the key 1Bh once the rest fails to come
    EXPECT_EQ(host.terminal.ReadKey().status, KeyRead::Status::kNone);
    EXPECT_EQ(NextKey(host), "\x1b");
    EXPECT_FALSE(host.stop.StopRequested());
    EXPECT_EQ(Drain(master_), "");  // nothing echoed
  }
  EXPECT_TRUE(Restored());
}

// The key reads right after a wait that timed out rest on that wait's
// poll; a key typed in that moment is not lost: it wakes the next wait at
// once and is read then.
TEST_F(LinuxHostTerminalTest, AKeyTypedRightAfterAWaitTimedOutWakesTheNextWait) {
  LinuxHost host(HostStreams{slave_, out_.fd[1], out_.fd[1], false});
  EXPECT_EQ(host.terminal.Wait(10, nullptr, nullptr), Wake::kTime);
  Type("k");
  KeyRead read = host.terminal.ReadKey();
  if (read.status != KeyRead::Status::kKey) {
    EXPECT_EQ(host.terminal.Wait(5000, nullptr, nullptr), Wake::kKey);
    read = host.terminal.ReadKey();
  }
  EXPECT_EQ(read.key, "k");
}

TEST_F(LinuxHostTerminalTest, HangUpEndsTheInput) {
  LinuxHost host(HostStreams{slave_, out_.fd[1], out_.fd[1], false});
  Type("k");
  EXPECT_EQ(NextKey(host), "k");
  close(master_);
  master_ = -1;
  EXPECT_EQ(NextKey(host), "<ended>");
}

// Waits, within a bound, until the process `pid` sleeps in poll(): the
// moment to send it what is to end the wait.
bool SleepsInPoll(pid_t pid) {
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  for (int look = 0; look < 10'000; ++look) {
    const int fd = open(wchan.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char name[64] = {};
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    if (n > 0 && std::string(name, static_cast<std::size_t>(n)).find("poll") != std::string::npos) {
      return true;
    }
    poll(nullptr, 0, 1);  // between two looks
  }
  return false;
}

// A stop signal that comes while the host sleeps ends the wait at once, the
// wait for a key and the wait with a board watch alike; from then on no
// wait waits.
TEST(LinuxHostSignalTest, StopSignalEndsTheWait) {
  struct Case {
    const char* name;
    int signal;
    bool board;
  };
  const Case kCases[] = {
      {.name = "SIGTERM, the wait for a key", .signal = SIGTERM, .board = false},
      {.name = "SIGHUP, the wait for a key", .signal = SIGHUP, .board = false},
      {.name = "SIGINT, the wait for a key", .signal = SIGINT, .board = false},
      {.name = "SIGTERM, the wait with a board watch", .signal = SIGTERM, .board = true},
      {.name = "SIGHUP, the wait with a board watch", .signal = SIGHUP, .board = true},
      {.name = "SIGINT, the wait with a board watch", .signal = SIGINT, .board = true},
  };
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  for (const Case& c : kCases) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      for (int s : {SIGTERM, SIGHUP, SIGINT}) signal(s, SIG_DFL);
      Pipe in, out;
      LinuxHost host(HostStreams{in.fd[0], out.fd[1], out.fd[1], true});
      if (host.stop.StopRequested()) _exit(1);
      BoardWatch watch;
      if (host.board.WatchBoard(dir.path(), &watch) != Fault::kNone) _exit(4);
      const WatchedBoard board{host.board, watch};
      // A second process sends the signal while the host waits; the wait
      // returns on it (the test would time out otherwise).
      const pid_t self = getpid();
      const pid_t sender = fork();
      if (sender == 0) {
        const bool sleeping = SleepsInPoll(self);
        kill(self, c.signal);
        _exit(sleeping ? 0 : 5);
      }
      if (c.board) {
        if (host.terminal.Wait(600'000, &board, nullptr) != Wake::kStop) _exit(6);
      } else {
        host.terminal.WaitForKey(600'000);
      }
      int sent = -1;
      waitpid(sender, &sent, 0);
      if (!WIFEXITED(sent) || WEXITSTATUS(sent) != 0) _exit(7);
      if (!host.stop.StopRequested()) _exit(2);
      host.terminal.WaitForKey(600'000);  // asked to stop: no more waiting
      if (host.terminal.Wait(600'000, &board, nullptr) != Wake::kStop) _exit(8);
      _exit(host.terminal.ReadKey().status == KeyRead::Status::kNone ? 0 : 3);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
  }
}

// Without the keyboard a terminal on standard input is left as it is: no
// raw mode, nothing read.
TEST(LinuxHostKeyboardTest, KeyboardOffLeavesTheTerminalAlone) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  Pipe out;
  {
    LinuxHost host(HostStreams{.input = slave,
                               .output = out.fd[1],
                               .error = out.fd[1],
                               .handleSignals = false,
                               .keyboard = false});
    ASSERT_EQ(write(master, "q\n", 2), 2);
    EXPECT_EQ(host.terminal.Wait(100, nullptr, nullptr), Wake::kTime);
    EXPECT_EQ(host.terminal.ReadKey().status, KeyRead::Status::kNone);
    termios during;
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag, before.c_lflag);
  }
  // The line typed is still there for whoever reads the terminal.
  char line[8] = {};
  EXPECT_EQ(read(slave, line, sizeof line), 2);
  EXPECT_EQ(std::string(line), "q\n");
  close(master);
  close(slave);
}

// Without the keyboard, on standard output that is no terminal (here a
// socket that keeps each write apart, as the journal's does), the console
// goes out as lines for a log: the board's characters as on a UTF-8
// terminal, the controls as dots, each line in a write of its own when its
// line end comes and without its CR, an open line before a wait and at the
// end; the notes on standard output after the console's open line.
TEST(LinuxHostConsoleTest, WithoutTheKeyboardTheConsoleGoesOutAsLines) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
  Pipe in;
  // Each write that reached the log, as it came.
  const auto writes = [&] {
    std::vector<std::string> got;
    for (;;) {
      pollfd p = {sockets[0], POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return got;
      char buffer[512];
      const ssize_t n = recv(sockets[0], buffer, sizeof buffer, 0);
      if (n <= 0) return got;
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
  };
  {
    LinuxHost host(HostStreams{.input = in.fd[0],
                               .output = sockets[1],
                               .error = sockets[1],
                               .handleSignals = false,
                               .keyboard = false});
    host.linuxTerminal().SetConsoleCharset({false, test::Charset("CP437")});
    host.terminal.WriteConsole(
        "Gr\x81\xe1"
        "e\x1b[2J\r\nsecond\r\nopen ");
    EXPECT_EQ(writes(), (std::vector<std::string>{"Grüße.[2J\n", "second\n"}));
    host.terminal.WriteConsole("line");
    EXPECT_EQ(writes(), std::vector<std::string>{});
    EXPECT_EQ(host.terminal.Wait(0, nullptr, nullptr), Wake::kTime);
    EXPECT_EQ(writes(), std::vector<std::string>{"open line"});
    host.terminal.WriteConsole(" goes on\r\nlast");
    host.terminal.WriteStandardOutput("note\r\n");
    EXPECT_EQ(writes(), (std::vector<std::string>{" goes on\n", "last", "note\r\n"}));
    host.terminal.WriteConsole("at the end");
  }
  EXPECT_EQ(writes(), std::vector<std::string>{"at the end"});
  close(sockets[0]);
  close(sockets[1]);
}

}  // namespace
}  // namespace tavelo::host
