// Opens for the tests that need only the handle of an open, or only the
// file it creates: FileSystem::Open, OpenDevice and Printers::OpenPrinter
// with the rest of what they give left out.
#pragma once

#include <string>

#include "host/files.h"
#include "host/printers.h"

namespace tavelo::test {

// Opens `name` as `how` says; *handle is set when the open succeeds.
inline host::Fault OpenHandle(host::FileSystem& files, const std::string& name,
                              const host::OpenOptions& how, host::Handle* handle) {
  host::Opened opened;
  const host::Fault f = files.Open(name, how, &opened);
  if (f == host::Fault::kNone) *handle = opened.handle;
  return f;
}

inline host::Fault OpenDeviceHandle(host::FileSystem& files, host::Device device,
                                    host::Handle* handle) {
  host::Opened opened;
  const host::Fault f = files.OpenDevice(device, &opened);
  if (f == host::Fault::kNone) *handle = opened.handle;
  return f;
}

inline host::Fault OpenPrinterHandle(host::Printers& printers, int port, host::Handle* handle) {
  host::Opened opened;
  const host::Fault f = printers.OpenPrinter(port, &opened);
  if (f == host::Fault::kNone) *handle = opened.handle;
  return f;
}

// Makes the file `name` as an open that creates a missing file does (for
// reading, so that an existing file of any mode is left as it is), and
// closes it again: the open's fault, or the create's.
inline host::Fault CreateFile(host::FileSystem& files, const std::string& name) {
  host::Opened opened;
  const host::Fault f = files.Open(name, {.access = host::Access::kRead, .create = true}, &opened);
  if (f == host::Fault::kNone) files.Close(opened.handle);
  return f;
}

}  // namespace tavelo::test
