// The host layer on Linux: the only code of the program that calls the
// operating system. Files by case-insensitive names, the null device, the
// console on standard output, the printer device, the keyboard on standard
// input (raw mode on a terminal, escape sequences decoded into PC keys), the
// local clock, and the stop signals.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/console_filter.h"
#include "platform/host.h"

namespace tavelo::platform {

struct ResolvedName;

// The descriptors the host uses for the keyboard, the console and standard
// error. The program uses the process's own; tests hand in pipes or a
// pseudo-terminal.
// Opens each of the standard descriptors 0, 1 and 2 that is closed on
// /dev/null, so that no file the program opens later can take its place
// (a file read as the keyboard, the console written into the log). Called
// first thing at start-up, before anything else is opened.
void OpenClosedStandardDescriptors();

struct HostStreams {
  int input = 0;
  int output = 1;
  int error = 2;
  // Installs the handlers of SIGTERM, SIGHUP and SIGINT (stop request and
  // terminal restore) and of the fatal signals (terminal restore). Only one
  // host of a process should do this.
  bool handleSignals = true;
};

class LinuxHost : public Host {
 public:
  LinuxHost();
  explicit LinuxHost(const HostStreams& streams);
  ~LinuxHost() override;
  LinuxHost(const LinuxHost&) = delete;
  LinuxHost& operator=(const LinuxHost&) = delete;

  Fault OpenFile(const std::string& name, Access access, Handle* handle) override;
  Fault OpenRegularFile(const std::string& name, Access access, bool noFollow,
                        Handle* handle) override;
  Fault OpenUnsharedRegularFile(const std::string& name, Access access, Handle* handle) override;
  Fault OpenRecordFile(const std::string& name, Access access, Handle* handle) override;
  Fault CreateFile(const std::string& name) override;
  Fault OpenCreatingFile(const std::string& name, Access access, bool regularOnly, bool noFollow,
                         Handle* handle, bool* createFailed) override;
  Fault OpenNull(Handle* handle) override;
  Fault OpenConsole(Handle* handle) override;
  Fault OpenPrinter(int port, Handle* handle) override;
  Fault Close(Handle handle) override;
  Fault ReadAt(Handle handle, int64_t offset, void* buffer, std::size_t count,
               std::size_t* done) override;
  Fault WriteAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                std::size_t* done) override;
  Fault WriteRecordAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                      std::size_t* done) override;
  Fault StillOpenAs(Handle handle, const std::string& name, bool* same) override;
  Fault Truncate(Handle handle, int64_t length) override;
  Fault Length(Handle handle, int64_t* length) override;
  Fault Sync(Handle handle) override;
  bool IsCharacterDevice(Handle handle) override;
  int64_t Unread(Handle handle) override;
  Fault Drain(Handle handle, int64_t* unread) override;
  Fault PrinterStatus(Handle handle) override;
  Fault Identify(Handle handle, FileId* id) override;
  Fault IdentifyName(const std::string& name, FileId* id) override;
  Fault Match(const std::string& pattern, std::vector<std::string>* names) override;
  Fault Remove(const std::string& name) override;
  Fault ReplaceFile(const std::string& name, const std::string& contents) override;
  // flock(LOCK_EX | LOCK_NB) on a descriptor of the directory itself, kept
  // until the host is destroyed; the holder from /proc/locks.
  Fault LockDirectory(const std::string& directory, int* holder) override;
  Fault CheckReplace(const std::string& name) override;
  void RemoveStaleTemporaries(const std::string& directory) override;
  std::string AbsolutePath(const std::string& name) override;
  std::string FileSystemType(const std::string& name) override;
  // Change watches by inotify (linux_watch.cpp).
  Watch WatchFile(Handle handle) override;
  bool Unchanged(Watch watch, Handle handle) override;
  void EndWatch(Watch watch) override;

  void WriteConsole(const std::string& bytes) override;
  void WriteStandardOutput(const std::string& bytes) override;
  void WriteStandardError(const std::string& bytes) override;

  KeyRead ReadKey() override;
  void WaitForKey(int milliseconds) override;

  LocalTime Now() override;

  bool StopRequested() override;

  // The console's rows (TIOCGWINSZ on standard output, asked again after
  // SIGWINCH) and the system's error codes behind the faults.
  int TerminalRows() override;
  SystemError LastSystemError() override;
  // How the console shows bytes on a terminal; taken from the environment
  // when the host is made (an unknown TAVELO_CHARSET counts as cp437 here:
  // the program refuses it before it makes the host).
  void SetConsoleCharset(const ConsoleCharset& charset);

 private:
  // OpenFile, and OpenRegularFile when regularOnly is set. When the name is
  // looked up component by component, that look-up goes to *lookup. With
  // `records` (OpenRecordFile) only whole-file locks are tested at the open
  // and the handle's transfers test the bytes they move.
  Fault OpenChecked(const std::string& name, Access access, bool regularOnly, bool noFollow,
                    Handle* handle, ResolvedName* lookup = nullptr, bool records = false);
  // The descriptor of a handle open on a regular file; -1 for anything else.
  int RegularFileDescriptor(Handle handle);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::platform
