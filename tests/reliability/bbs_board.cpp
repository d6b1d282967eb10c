/*
 * Puts message boards on disk for tests and works out what a run did to them. WriteBoard lays down
 * the text files, the base and the state line for messages such as those Numbered makes.
 * ParseSimLog turns a simulator's log into counters and an ordered list of base writes, which
 * Replay applies to a base held in memory. StrayFiles names what a directory holds beyond a
 * board's own files.
 */
#include "bbs_board.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavelo::reliability {

using bbsfiles::MessageRecord;

TestMessage Numbered(long n) {
  TestMessage m = StoredMessage();
  // The cast keeps the low 16 bits: 65537 is stored as 1, while subject and body still say 65537.
  m.number = static_cast<uint16_t>(n);
  m.subject = "Message " + std::to_string(n);
  m.lines = {"R:930215/0845z @:DB0DEM.#BAY.DEU.EU", "Body of " + std::to_string(n)};
  return m;
}

std::vector<TestMessage> Messages(long first, long last) {
  std::vector<TestMessage> v;
  for (long n = first; n <= last; ++n) v.push_back(Numbered(n));
  return v;
}

void WriteBoard(const fs::path& dir, const std::vector<TestMessage>& messages, uint16_t holdCounter,
                bool fullSlots, const std::string& stateLine) {
  for (const TestMessage& m : messages) WriteFile(dir / std::to_string(m.number), TextOf(m));
  WriteFile(dir / "mail.mb", MakeBase(messages, holdCounter,
                                      fullSlots ? bbsfiles::kSlotLength : bbsfiles::kRecordLength));
  WriteFile(dir / "TAVELO.dat", stateLine + "\r\n");
}

// ---- The simulator's log ----

namespace {

std::string Unhex(const std::string& hex) {
  std::string out;
  // Two digits make one byte, so "2a" gives 42; a single digit left at the end is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

bool IsBaseName(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  return lower == "mail.mb";
}

}  // namespace

SimLog ParseSimLog(const std::string& text) {
  SimLog log;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    log.lines.push_back(line);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // Shorter lines stay in log.lines but count for nothing.
    if (w.size() < 3) continue;
    if (w[1] == "error") ++log.errors;
    if (w[1] == "lock") ++log.locks;
    if (w[1] == "refused") ++log.refused;
    if (w[1] == "delete") ++log.edits;
    if (w[1] != "write" || !IsBaseName(w[2]) || w.size() < 6) continue;
    SimWrite sw;
    sw.offset = std::stol(w[3]);
    sw.what = w[5];
    std::string data = w.back();
    if (data.rfind("data=", 0) == 0) sw.bytes = Unhex(data.substr(5));
    if (sw.what == "new-record" && sw.bytes.size() >= 6) {
      // The number is stored low byte first: 2A 01 gives 0x012A, 298.
      log.newMessages.push_back(static_cast<uint16_t>(static_cast<uint8_t>(sw.bytes[4]) |
                                                      static_cast<uint8_t>(sw.bytes[5]) << 8));
    }
    log.baseWrites.push_back(std::move(sw));
  }
  return log;
}

std::string Replay(std::string base, const std::vector<SimWrite>& writes) {
  for (const SimWrite& w : writes) {
    size_t end = static_cast<size_t>(w.offset) + w.bytes.size();
    // A write past the end fills the gap with NULs: 4 bytes at offset 20 grow a 10-byte base to
    // 24. Where writes overlap, the later one wins, so their order matters.
    if (base.size() < end) base.resize(end, '\0');
    std::copy(w.bytes.begin(), w.bytes.end(), base.begin() + w.offset);
  }
  return base;
}

std::vector<std::string> StrayFiles(const fs::path& dir) {
  std::vector<std::string> stray;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name == "mail.mb" || name == "TAVELO.dat" || name == "TAVELO.mis" || name == "REPORT.LOG") {
      continue;
    }
    // A name of digits alone passes as a message text, whatever its number.
    if (name.find_first_not_of("0123456789") == std::string::npos) continue;
    stray.push_back(name);
  }
  return stray;
}

}  // namespace tavelo::reliability
