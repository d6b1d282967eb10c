/*
 * Reads the wall clock as local calendar fields and two other kernel clocks as whole milliseconds,
 * pairing the boot-time one with a boot id fetched from /proc at first use and then kept.
 */
#include "host/linux/clock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tavelo::host {

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// localtime_r need not read TZ itself, so the zone is loaded before the first Now.
LinuxClock::LinuxClock() { tzset(); }

namespace {

// The kernel's id of this boot: 36 characters of a UUID, without the line
// end; "" when the file cannot be read or holds anything else.
std::string ReadBootId() {
  int fd;
  do {
    fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return "";
  char buffer[64];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return "";
  std::string id(buffer, static_cast<std::size_t>(n));
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  if (id.size() != 36) return "";
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex && c != '-') return "";
  }
  return id;
}

}  // namespace

BootStamp LinuxClock::SinceBoot() {
  // The flag, not an empty id, records the attempt, so a failed read is not repeated.
  if (!bootRead_) {
    boot_ = ReadBootId();
    bootRead_ = true;
  }
  timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return BootStamp{boot_, static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000};
}

// Without the qualifier the method would call itself without end.
int64_t LinuxClock::MonotonicMs() { return host::MonotonicMs(); }

LocalTime LinuxClock::Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t = {};
  const time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &t);
  LocalTime now;
  now.year = t.tm_year + 1900;
  now.month = t.tm_mon + 1;
  now.day = t.tm_mday;
  now.hour = t.tm_hour;
  now.minute = t.tm_min;
  now.second = t.tm_sec;
  // Cut, not rounded: 987,654,321 ns gives 98, so the value stays within 0 to 99.
  now.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return now;
}

}  // namespace tavelo::host
