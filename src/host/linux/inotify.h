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
// happened to it since the watch was set or last restarted. It looks at
// what the kernel has queued for every watch of the process (one read).
bool ProcessWatchUnchanged(Watch watch, const FileId& file);
// The same by the last look that was made, without another: for a second
// proof that stands at the same moment as the first (the caller knows
// that nothing of its own came between the two).
bool ProcessWatchUnchangedAtLastLook(Watch watch, const FileId& file);
// How many looks at the queue have been made so far: a caller that notes
// the count after its look knows whether the last look is still its own.
uint64_t ProcessWatchLooks();
// Counts from the last look on: what that look and the ones before it
// found no longer counts. What came since it counts still (a restart right
// after a look has nothing to lose by not looking again).
void RestartProcessWatch(Watch watch);
// Ends a watch. `fd`, when it is still open on the watched file (else -1),
// lets the kernel stop reporting events that no watch left asks for.
void EndProcessWatch(Watch watch, int fd);

}  // namespace tavelo::host
