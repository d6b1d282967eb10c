// For tests that change one service of a host: a seam that hands every
// call to another one. A test derives from it, overrides the calls it
// watches or changes, and builds a Host bundle with it in place of the
// seam it wraps, e.g. Host{host.files, host.board, host.printers,
// pagingTerminal, host.clock, host.stop}.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace tavelo::host {

// Pass-through bases for three seams, each holding only a reference to the object it wraps. A call
// goes to the same call of the inner object with its arguments untouched, and the result comes
// back as given, so handles, output pointers and faults are the inner object's own. A derived
// class reaches the inner object through the base version of a call, as the reference is private.
// Calls the inner object makes on itself do not come back through the overrides here.
class ForwardingFileSystem : public FileSystem {
 public:
  // Keeps a reference, so `inner` must outlive this object. To stack two wrappers, pass the first
  // as a FileSystem&: given as a ForwardingFileSystem, it selects the copy constructor instead of
  // this one.
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  Fault Open(const std::string& name, const OpenOptions& how, Opened* opened) override {
    return inner_.Open(name, how, opened);
  }
  Fault OpenDevice(Device device, Opened* opened) override {
    return inner_.OpenDevice(device, opened);
  }
  Fault IdentifyName(const std::string& name, FileId* id) override {
    return inner_.IdentifyName(name, id);
  }
  Fault Match(const std::string& pattern, std::vector<std::string>* names) override {
    return inner_.Match(pattern, names);
  }
  Fault Remove(const std::string& name) override { return inner_.Remove(name); }
  Fault ReplaceFile(const std::string& name, const std::string& contents,
                    const std::string& model) override {
    return inner_.ReplaceFile(name, contents, model);
  }
  Fault CheckReplace(const std::string& name) override { return inner_.CheckReplace(name); }
  std::string AbsolutePath(const std::string& name) override { return inner_.AbsolutePath(name); }
  std::string FileSystemType(const std::string& name) override {
    return inner_.FileSystemType(name);
  }
  // Handles are closed by this call alone; destroying the wrapper closes none.
  Fault Close(Handle handle) override { return inner_.Close(handle); }
  Fault ReadAt(Handle handle, int64_t offset, void* buffer, std::size_t count,
               std::size_t* done) override {
    return inner_.ReadAt(handle, offset, buffer, count, done);
  }
  Fault WriteAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                std::size_t* done) override {
    return inner_.WriteAt(handle, offset, buffer, count, done);
  }
  // Forwarded apart from WriteAt, so a test that counts or fails every write overrides both.
  Fault WriteRecordAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                      std::size_t* done) override {
    return inner_.WriteRecordAt(handle, offset, buffer, count, done);
  }
  Fault StillOpenAs(Handle handle, const std::string& name, bool* same) override {
    return inner_.StillOpenAs(handle, name, same);
  }
  Fault Truncate(Handle handle, int64_t length) override { return inner_.Truncate(handle, length); }
  Fault Length(Handle handle, int64_t* length) override { return inner_.Length(handle, length); }
  Fault Sync(Handle handle) override { return inner_.Sync(handle); }
  Fault Identify(Handle handle, FileId* id, int* names) override {
    return inner_.Identify(handle, id, names);
  }
  // Gives the inner object's error. An override that returns a fault of its own without calling
  // the inner object leaves this value as it was, so a test that needs a matching code overrides
  // this too.
  SystemError LastSystemError() override { return inner_.LastSystemError(); }

 private:
  FileSystem& inner_;
};

// `inner` must outlive the wrapper.
class ForwardingTerminal : public Terminal {
 public:
  explicit ForwardingTerminal(Terminal& inner) : inner_(inner) {}

  void WriteConsole(const std::string& bytes) override { inner_.WriteConsole(bytes); }
  void WriteStandardOutput(const std::string& bytes) override { inner_.WriteStandardOutput(bytes); }
  void WriteStandardError(const std::string& bytes) override { inner_.WriteStandardError(bytes); }
  void MarkConsoleLine(const LineMark& mark) override { inner_.MarkConsoleLine(mark); }
  void WriteLogLine(const LogLine& line) override { inner_.WriteLogLine(line); }
  int TerminalRows() override { return inner_.TerminalRows(); }
  KeyRead ReadKey() override { return inner_.ReadKey(); }
  void WaitForKey(int milliseconds) override { inner_.WaitForKey(milliseconds); }
  // Does not pass through WaitForKey: a test that watches all waiting overrides both.
  Wake Wait(int milliseconds, const WatchedBoard* board, WebService* web) override {
    return inner_.Wait(milliseconds, board, web);
  }

 private:
  Terminal& inner_;
};

// Keeps no copy of a request: each question is put to `inner`, once per call, which must outlive
// the wrapper.
class ForwardingStopSignals : public StopSignals {
 public:
  explicit ForwardingStopSignals(StopSignals& inner) : inner_(inner) {}

  bool StopRequested() override { return inner_.StopRequested(); }
  bool TakeReopenRequest() override { return inner_.TakeReopenRequest(); }

 private:
  StopSignals& inner_;
};

}  // namespace tavelo::host
