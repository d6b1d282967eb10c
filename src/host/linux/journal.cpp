/*
 * Sends log entries to the systemd journal as separate fields, a log line only if the given
 * descriptor is the journal's own stream.
 */
#include "host/linux/journal.h"

#include <sys/stat.h>
#include <sys/uio.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/linux/libsystemd.h"

namespace tavelo::host {

bool IsJournalStream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr || fd < 0) return false;
  uintmax_t device = 0;
  uintmax_t inode = 0;
  char rest = 0;
  // The %c catches trailing text: 8:1234 converts two items and passes, 8:1234x converts three and
  // is refused.
  if (std::sscanf(stream, "%ju:%ju%c", &device, &inode, &rest) != 2) return false;
  struct stat st = {};
  if (fstat(fd, &st) != 0) return false;
  // The variable is inherited and outlives a redirection, so the descriptor itself must match.
  return static_cast<uintmax_t>(st.st_dev) == device && static_cast<uintmax_t>(st.st_ino) == inode;
}

bool SendToJournal(const JournalEntry& entry) {
  const SystemdLibrary* lib = LoadSystemd(nullptr);
  if (lib == nullptr) return false;
  const std::vector<std::string> fields = JournalFields(entry);
  std::vector<iovec> iov;
  iov.reserve(fields.size());
  for (const std::string& f : fields) {
    // Points into the strings of fields, which must stay unchanged until the send returns.
    iov.push_back(iovec{const_cast<char*>(f.data()), f.size()});
  }
  return lib->journalSendv(iov.data(), static_cast<int>(iov.size())) >= 0;
}

bool SendToJournalStream(int fd, const LogLine& line) {
  return IsJournalStream(fd) && SendToJournal(EntryOf(line));
}

}  // namespace tavelo::host
