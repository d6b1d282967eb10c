// Locks that another process takes between two wanted numbers, on the base
// the cycle keeps open or on the next message's text file, through the
// Linux host on real files: every kind of lock (OFD, POSIX and flock, shared
// and exclusive). An exclusive one is noticed at the next number, which the
// cycle then gives up with the busy note, keeping the state so that the
// next cycle repeats it; a shared one keeps nobody from reading.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "host/fake/forwarding_seams.h"
#include "host/linux/host.h"
#include "support/lock_holder.h"
#include "support/monitor_fixture.h"
#include "support/scratch_dir.h"

namespace tavelo::core {
namespace {

using host::LockHolder;
using host::LockKind;

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

// The Linux host that lets a test act right before a wanted number: the
// cycle asks for a stop request before each one.
class BetweenNumbersHost : public host::LinuxHost {
 public:
  class Asked : public host::ForwardingStopSignals {
   public:
    explicit Asked(BetweenNumbersHost& h) : ForwardingStopSignals(h.stop), host_(h) {}
    bool StopRequested() override {
      if (++asked_ == 2 && host_.beforeSecond) host_.beforeSecond();
      return ForwardingStopSignals::StopRequested();
    }

   private:
    BetweenNumbersHost& host_;
    int asked_ = 0;
  };

  explicit BetweenNumbersHost(int errorFd) : LinuxHost(host::HostStreams{-1, -1, errorFd, false}) {}
  std::function<void()> beforeSecond;
  Asked asked{*this};
  host::Host seams{files, board, printers, terminal, clock, asked};
};

// Runs from inside a scratch BBS directory and back.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    old_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok_ = chdir(dir.c_str()) == 0;
  }
  ~InDirectory() {
    if (old_ >= 0) {
      if (fchdir(old_) != 0) std::abort();
      close(old_);
    }
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  bool ok() const { return ok_; }

 private:
  int old_ = -1;
  bool ok_ = false;
};

TEST(CycleLocksTest, ALockTakenBetweenTwoNumbersIsNoticedAtTheNext) {
  struct Kind {
    LockKind kind;
    bool exclusive;
  };
  const Kind kKinds[] = {
      {LockKind::kOfdWrite, true},       {LockKind::kOfdRead, false},
      {LockKind::kPosixWrite, true},     {LockKind::kPosixRead, false},
      {LockKind::kFlockExclusive, true}, {LockKind::kFlockShared, false},
  };
  for (const char* locked : {"mail.mb", "43"}) {
    for (const Kind& k : kKinds) {
      const std::string what = std::string(host::LockKindName(k.kind)) + " on " + locked;
      test::ScratchDir dir;
      ASSERT_TRUE(dir.ok());
      std::vector<test::TestMessage> messages;
      for (uint16_t n = 42; n <= 45; ++n) {
        test::TestMessage msg;
        msg.number = n;
        messages.push_back(msg);
        ASSERT_TRUE(dir.Write(std::to_string(n), test::MessageText(n)));
      }
      ASSERT_TRUE(dir.Write("mail.mb", test::MakeBase(messages)));
      ASSERT_TRUE(dir.Write("TAVELO.dat", "41\r\n"));
      int errors[2];
      ASSERT_EQ(pipe(errors), 0);
      ASSERT_EQ(fcntl(errors[0], F_SETFL, O_NONBLOCK), 0);
      {
        InDirectory in(dir.path());
        ASSERT_TRUE(in.ok());
        BetweenNumbersHost host(errors[1]);
        std::unique_ptr<LockHolder> holder;
        host.beforeSecond = [&] {
          holder = std::make_unique<LockHolder>((dir / locked).string(), k.kind);
          ASSERT_TRUE(holder->held()) << what;
        };
        Monitor m(host.seams);
        // A one-shot cycle given up over a lock says "try again later".
        EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), k.exclusive ? 75 : 0) << what;
      }
      close(errors[1]);
      char note[512];
      const ssize_t n = read(errors[0], note, sizeof note);
      close(errors[0]);
      const std::string stderrText = n > 0 ? std::string(note, static_cast<std::size_t>(n)) : "";
      const std::string log = ReadWhole((dir / "LOG.TXT").string());
      EXPECT_NE(log.find(test::MessageText(42)), std::string::npos) << what;
      if (k.exclusive) {
        // Given up at 43, on the base or on its text file, before anything
        // of 43 was reported: the state names 42, the last one reported whole.
        EXPECT_EQ(log.find(test::MessageText(43)), std::string::npos) << what;
        EXPECT_NE(stderrText.find(" [FORWARD IN PROGRESS]"), std::string::npos) << what;
        EXPECT_EQ(ReadWhole((dir / "TAVELO.dat").string()), "42\r\n") << what;
      } else {
        EXPECT_NE(log.find(test::MessageText(45)), std::string::npos) << what;
        EXPECT_EQ(stderrText, "") << what;
        EXPECT_EQ(ReadWhole((dir / "TAVELO.dat").string()), "45\r\n") << what;
      }
    }
  }
}

}  // namespace
}  // namespace tavelo::core
