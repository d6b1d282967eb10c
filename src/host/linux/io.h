// Descriptor helpers the Linux seams share: an open and a whole write that
// go on after interruptions.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tavelo::host {

// open(2), again after EINTR.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

// Writes all bytes, going on after partial writes and interruptions. On a
// failure returns false with errno set; *done tells how much was written.
// A stoppable write (anything but the program's own regular files) gives
// up with EINTR once a stop signal has come: a pipe nobody reads or a
// stalled device cannot keep the program from ending.
bool WriteAll(int fd, const char* bytes, std::size_t count, std::size_t* done,
              bool stoppable = true);

}  // namespace tavelo::host
