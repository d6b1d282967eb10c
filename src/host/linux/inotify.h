// The process's inotify watches (inotify.cpp), shared by the change
// watches of the file system seam (WatchFile) and the Linux file system's own proof
// that nobody has opened or changed a file it keeps open (StillOpenAs).
#pragma once

#include <cstdint>

#include "host/board_directory.h"

namespace tavelo::host {

// What counts against a watch: a change of the file (a write, truncation,
// attribute change, rename, removal or close after writing), or that and
// an open of the file by any process.
enum class WatchFor : uint8_t { kChanges, kChangesAndOpens };

// A watch on the file open on `fd` (which is the file `file`), set before
// whatever it is to cover; kNoWatch where nothing can be watched.
Watch AddProcessWatch(int fd, const FileId& file, WatchFor what);
// True when the file `file` is the watched one and nothing that counts has
// happened to it since the watch was set or last restarted.
bool ProcessWatchUnchanged(Watch watch, const FileId& file);
// Counts from now on: what happened before this call no longer counts.
void RestartProcessWatch(Watch watch);
// Ends a watch. `fd`, when it is still open on the watched file (else -1),
// lets the kernel stop reporting events that no watch left asks for.
void EndProcessWatch(Watch watch, int fd);

}  // namespace tavelo::host
