// LinuxClock: the local time as the time zone gives it.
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

#include "support/lock_holder.h"
#include "support/piped_host.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

using piped::PipedHost;

// Sets TZ for one test and puts the old zone back.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) : env_("TZ", zone) { tzset(); }
  ~ScopedZone() { tzset(); }

 private:
  ScopedEnv env_;
};

TEST(LinuxHostClockTest, LocalTimeAsTheZoneGivesIt) {
  struct Case {
    const char* zone;
    int offsetHours;  // local = UTC + offset
  };
  const Case kCases[] = {{.zone = "UTC", .offsetHours = 0},
                         {.zone = "EST5", .offsetHours = -5},
                         {.zone = "JST-9", .offsetHours = 9}};
  PipedHost p;
  for (const Case& c : kCases) {
    ScopedZone zone(c.zone);
    // The window is read from the clock the host reads (time() may lag it
    // by a tick at a second boundary).
    timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    const LocalTime now = p.host.clock.Now();
    clock_gettime(CLOCK_REALTIME, &after);
    bool matched = false;
    for (time_t t = before.tv_sec; t <= after.tv_sec; ++t) {
      const time_t local = t + time_t{c.offsetHours} * 3600;
      tm u;
      gmtime_r(&local, &u);
      matched |= now.year == u.tm_year + 1900 && now.month == u.tm_mon + 1 &&
                 now.day == u.tm_mday && now.hour == u.tm_hour && now.minute == u.tm_min &&
                 now.second == u.tm_sec;
    }
    EXPECT_TRUE(matched) << c.zone << " " << now.year << "-" << now.month << "-" << now.day << " "
                         << now.hour << ":" << now.minute << ":" << now.second;
    EXPECT_GE(now.hundredths, 0);
    EXPECT_LE(now.hundredths, 99);
    if (before.tv_sec == after.tv_sec) {  // the hundredths lie in the window too
      EXPECT_GE(now.hundredths, before.tv_nsec / 10'000'000) << c.zone;
      EXPECT_LE(now.hundredths, after.tv_nsec / 10'000'000) << c.zone;
    }
  }
}

// The boot is the kernel's boot id, and the time since it the clock that
// counts a suspend (CLOCK_BOOTTIME), never the wall clock's time.
TEST(LinuxHostClockTest, TheTimeSinceTheBootIsTheKernelsBootAndBootTime) {
  std::string id;
  if (std::FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, f) != nullptr) id = line;
    std::fclose(f);
  }
  while (!id.empty() && id.back() == '\n') id.pop_back();
  if (id.empty()) GTEST_SKIP() << "no boot id here";
  PipedHost p;
  timespec before, after;
  clock_gettime(CLOCK_BOOTTIME, &before);
  const BootStamp stamp = p.host.clock.SinceBoot();
  clock_gettime(CLOCK_BOOTTIME, &after);
  EXPECT_EQ(stamp.boot, id);
  EXPECT_GE(stamp.sinceBootMs, before.tv_sec * 1000 + before.tv_nsec / 1'000'000);
  EXPECT_LE(stamp.sinceBootMs, after.tv_sec * 1000 + after.tv_nsec / 1'000'000);
}

}  // namespace
}  // namespace tavelo::host
