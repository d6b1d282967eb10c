// The print server on Linux: CUPS through libcups, loaded when a port is
// first set to a CUPS queue, so that the program runs on a machine without
// CUPS as long as no cups: printer is named. The server is the one libcups
// finds (CUPS_SERVER, client.conf, else the local scheduler).
//
// Every request has a deadline that the server cannot stretch: it ends
// within kCupsRequestLimitMs of its start, and within a fraction of a
// second of a stop signal, however slowly the server answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/cups.h"

namespace tavelo::host {

// The file name libcups is loaded by.
extern const char kLibCupsName[];

// The longest one request to the server may take, its connection
// included.
constexpr int64_t kCupsRequestLimitMs = 60'000;

class LinuxCups : public CupsService {
 public:
  // `requestLimitMs`: the deadline of each request (a test gives a short
  // one).
  explicit LinuxCups(int64_t requestLimitMs = kCupsRequestLimitMs);
  ~LinuxCups() override;
  LinuxCups(const LinuxCups&) = delete;
  LinuxCups& operator=(const LinuxCups&) = delete;

  bool DefaultQueue(std::string* name, CupsReach* reach, std::string* message) override;
  CupsQueueState QueryQueue(const std::string& queue) override;
  CupsSubmitted SubmitJob(const std::string& queue, const std::string& format,
                          const std::string& title, std::string_view document) override;

  // The functions of libcups, looked up when it is loaded (cups.cpp).
  struct Library;

 private:
  // Loads libcups the first time; false with *problem when it cannot.
  bool Load(std::string* problem);
  int64_t requestLimitMs_;
  std::unique_ptr<Library> lib_;
  std::string loadProblem_;
  bool tried_ = false;
};

}  // namespace tavelo::host
