// Ctrl-H on a large base while another process keeps rewriting the read
// count of every slot, as a BBS that counts reads does: the release writes
// only the status bytes it clears and the hold counter, so every other byte
// of the base is afterwards what that process wrote last.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bbs_board.h"
#include "support/child_process.h"

namespace tavelo::reliability {
namespace {

constexpr int kBoundMs = 60000;  // a bound, not a measurement
constexpr int kHeld = 20000;
constexpr long kSlot = bbsfiles::kSlotLength;
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

// Rewrites the read count (bytes 2 and 3) of every slot of the base, slot
// after slot and pass after pass, until it is stopped, and writes nothing
// else. Between every few slots of a pass it also rewrites the header's and
// those of the highest record still held, where the release is at work:
// there a write back of what the release read would undo its write. The
// value each slot was given last is kept.
class ReadCountWriter {
 public:
  ReadCountWriter(const fs::path& base, long slots)
      : fd_(::open(base.c_str(), O_RDWR | O_CLOEXEC)), last_(static_cast<size_t>(slots)) {}
  ~ReadCountWriter() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  ReadCountWriter(const ReadCountWriter&) = delete;
  ReadCountWriter& operator=(const ReadCountWriter&) = delete;

  bool ok() const { return fd_ >= 0; }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Waits until a whole pass has been written (a bound, not a timing).
  bool WaitForPass(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return passed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return passes_ > 0 || failed_;
    }) && !failed_;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool failed() const { return failed_; }
  long passes() const { return passes_; }
  const std::vector<std::optional<uint16_t>>& last() const { return last_; }

 private:
  static constexpr size_t kBurstEvery = 8;

  bool Write(size_t slot) {
    const auto value = static_cast<uint16_t>(++writes_ * 131 + slot);
    const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
                                    static_cast<unsigned char>(value >> 8)};
    if (::pwrite(fd_, bytes, 2, static_cast<off_t>(slot) * kSlot + 2) != 2) return false;
    last_[slot] = value;
    return true;
  }
  // The highest slot at or below `from` whose record is still held (0 when
  // none is): the release walks down, clearing status bytes.
  size_t HighestHeld(size_t from) {
    for (size_t s = from; s > 0; --s) {
      unsigned char status = 0;
      if (::pread(fd_, &status, 1, static_cast<off_t>(s) * kSlot + 9) == 1 && status == 64) {
        return s;
      }
    }
    return 0;
  }

  void Run() {
    size_t front = last_.size() - 1;
    while (!stop_) {
      for (size_t s = 0; s < last_.size() && !stop_; ++s) {
        bool ok = Write(s);
        if (s % kBurstEvery == 0) {
          front = HighestHeld(front);
          ok = ok && Write(0) && (front == 0 || Write(front));
        }
        if (!ok) {
          std::lock_guard<std::mutex> lock(mutex_);
          failed_ = true;
          passed_.notify_all();
          return;
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ++passes_;
      passed_.notify_all();
    }
  }

  int fd_ = -1;
  std::vector<std::optional<uint16_t>> last_;
  uint64_t writes_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::condition_variable passed_;
  long passes_ = 0;
  std::thread thread_;
};

// The first offset at which two bases differ, for the message of a failure.
std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got.size() != want.size()) {
    return "length " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      return "slot " + std::to_string(i / kSlot + 1) + " byte " + std::to_string(i % kSlot) +
             " is " + std::to_string(static_cast<uint8_t>(got[i])) + ", expected " +
             std::to_string(static_cast<uint8_t>(want[i]));
    }
  }
  return "";
}

// Run as root on a board that belongs to another user, as a sysop runs the
// monitor beside a BBS of its own account.
TEST(ReleaseBesideAWriter, EveryByteButTheStatusBytesAndTheCounterIsTheWriters) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (a board owned by another user)";
  ScratchDir dir;
  std::vector<TestMessage> messages;
  for (long n = 1; n <= kHeld; ++n) {
    TestMessage m = Numbered(n);
    m.status = 64;
    m.readCount = static_cast<int16_t>(n % 300);
    messages.push_back(m);
  }
  const std::string before = MakeBase(messages, kHeld);
  WriteFile(dir / "mail.mb", before);
  // Nothing new: the first cycle reads no text file.
  WriteFile(dir / "TAVELO.dat", std::to_string(kHeld) + "\r\n");
  for (const char* name : {"", "mail.mb", "TAVELO.dat"}) {
    ASSERT_EQ(chown((dir / name).c_str(), kOtherUser, kOtherGroup), 0) << name;
  }

  ChildProcess monitor({{ProgramPath(), "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  ASSERT_TRUE(monitor.WaitForText(" [END OF HOURLY CYCLE]", kBoundMs)) << monitor.Output();

  const long slots = static_cast<long>(before.size()) / kSlot;
  ReadCountWriter writer(dir / "mail.mb", slots);
  ASSERT_TRUE(writer.ok());
  writer.Start();
  ASSERT_TRUE(writer.WaitForPass(kBoundMs));
  monitor.Write("\x08");
  ASSERT_TRUE(monitor.WaitForText(" [RELEASED HELD  MSGS]", kBoundMs)) << monitor.Output();
  writer.Stop();
  ASSERT_FALSE(writer.failed());
  monitor.Write("\x05");
  ASSERT_TRUE(monitor.Wait(kBoundMs));
  EXPECT_EQ(monitor.Describe(), "exit 0") << monitor.Errors();

  // The base as the writer left it, every held record released and the
  // counter lowered once for each: 20,000 less 20,000.
  std::string expected = before;
  for (long s = 0; s < slots; ++s) {
    const std::optional<uint16_t> value = writer.last()[static_cast<size_t>(s)];
    ASSERT_TRUE(value.has_value());
    expected[static_cast<size_t>(s * kSlot + 2)] = static_cast<char>(*value & 0xFF);
    expected[static_cast<size_t>(s * kSlot + 3)] = static_cast<char>(*value >> 8);
    if (s > 0) expected[static_cast<size_t>(s * kSlot + 9)] = 0;
  }
  expected[7] = expected[8] = 0;
  const std::string after = ReadFile(dir / "mail.mb");
  EXPECT_TRUE(after == expected) << FirstDifference(after, expected);
  std::printf("%ld passes of the read-count writer over %ld slots\n", writer.passes(), slots);
}

}  // namespace
}  // namespace tavelo::reliability
