// The systemd journal on Linux: whether a descriptor is the journal's
// stream (systemd names its device and inode in JOURNAL_STREAM), and an
// entry sent through the journal's native protocol (libsystemd's
// sd_journal_sendv, which speaks to /run/systemd/journal/socket).
#pragma once

#include "host/journal.h"

namespace tavelo::host {

// True when `fd` is the stream systemd connected to the journal: its
// device and inode are those JOURNAL_STREAM names. A descriptor the
// program's caller redirected elsewhere (a file, a pipe) is not, even
// where the variable was passed on.
bool IsJournalStream(int fd);

// Sends one entry (JournalFields); false when it could not be sent
// (libsystemd cannot be loaded, the journal does not take it), so that the
// caller writes the line to the stream instead.
bool SendToJournal(const JournalEntry& entry);

// Where `fd` is the journal's stream, sends the line's entry (EntryOf);
// false where it is not, or where the journal does not take it.
bool SendToJournalStream(int fd, const LogLine& line);

}  // namespace tavelo::host
