// The host layer's test double: FakeHost owns a double of each seam, all
// of one test's world, and is the bundle the code under test is given
// (host::Host); one double, FakeFileSystem, gives the seams of files, the
// board directory and the printers, which share its handles. The doubles
// share what couples them on a real machine, and say so: the terminal's
// wait moves the fake clock on and ends at once after a stop request
// (host/fake/terminal.h), the file system's console device writes to the
// fake terminal, and every call that can fail, in any seam, is counted in
// one sweep (host/fake/faults.h).
// The setters below are the test's way in; each goes to its seam's double.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/fake/clock.h"
#include "host/fake/commands.h"
#include "host/fake/faults.h"
#include "host/fake/files.h"
#include "host/fake/service.h"
#include "host/fake/stop.h"
#include "host/fake/terminal.h"
#include "host/fake/web_service.h"
#include "host/host.h"

namespace tavelo::host {

namespace detail {

// The doubles themselves, made before the bundle that refers to them.
struct FakeSeams {
  FakeSeams()
      : terminalSeam(clockSeam, stopSeam),
        filesSeam(terminalSeam, faults, clockSeam),
        commandsSeam(clockSeam),
        webSeam(filesSeam),
        serviceSeam(clockSeam) {}

  FakeFaults faults;
  FakeClock clockSeam;
  FakeStopSignals stopSeam;
  FakeTerminal terminalSeam;
  FakeFileSystem filesSeam;
  FakeCommands commandsSeam;
  FakeWebService webSeam;
  FakeServiceManager serviceSeam;
};

}  // namespace detail

class FakeHost : private detail::FakeSeams, public Host {
 public:
  FakeHost()
      : Host{filesSeam, filesSeam,    filesSeam, terminalSeam, clockSeam,
             stopSeam,  commandsSeam, webSeam,   serviceSeam} {}
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The doubles, for what the setters below do not reach.
  FakeFileSystem& fakeFiles() { return filesSeam; }
  FakeTerminal& fakeTerminal() { return terminalSeam; }
  FakeClock& fakeClock() { return clockSeam; }
  FakeCommands& fakeCommands() { return commandsSeam; }
  FakeWebService& fakeWeb() { return webSeam; }
  const FakeWebService& fakeWebConst() const { return webSeam; }
  FakeServiceManager& fakeService() { return serviceSeam; }

  // ---- Files (FakeFileSystem) ----
  // Files of the working directory, by name as stored (case kept).
  void SetFile(const std::string& name, const std::string& contents) {
    filesSeam.SetFile(name, contents);
  }
  // A case-insensitive look-up.
  std::optional<std::string> File(const std::string& name) const { return filesSeam.File(name); }
  bool Exists(const std::string& name) const { return filesSeam.Exists(name); }
  void RemoveFile(const std::string& name) { filesSeam.RemoveFile(name); }
  void MakeDirectory(const std::string& name) { filesSeam.MakeDirectory(name); }
  void LinkFile(const std::string& existing, const std::string& name) {
    filesSeam.LinkFile(existing, name);
  }
  void MakeLink(const std::string& name, const std::string& target, uint32_t owner) {
    filesSeam.MakeLink(name, target, owner);
  }
  void SetUserId(uint32_t uid) { filesSeam.SetUserId(uid); }
  void SetOwner(const std::string& name, uint32_t uid) { filesSeam.SetOwner(name, uid); }
  std::optional<uint32_t> OwnerOf(const std::string& name) const { return filesSeam.OwnerOf(name); }
  void MakeSpecialFile(const std::string& name, Finding kind) {
    filesSeam.MakeSpecialFile(name, kind);
  }
  void Mount(const std::string& directory, const FakeMount& fs) { filesSeam.Mount(directory, fs); }
  std::vector<std::string> FileNames() const { return filesSeam.FileNames(); }
  void HoldFile(const std::string& name, bool writeLock = true) {
    filesSeam.HoldFile(name, writeLock);
  }
  void HoldFile(const std::string& name, const HeldLock& lock) { filesSeam.HoldFile(name, lock); }
  void ReleaseFile(const std::string& name) { filesSeam.ReleaseFile(name); }
  void SetReadOnly(const std::string& name, bool readOnly = true) {
    filesSeam.SetReadOnly(name, readOnly);
  }
  void RenameFile(const std::string& from, const std::string& to) {
    filesSeam.RenameFile(from, to);
  }
  void SetFileAt(int64_t afterMilliseconds, const std::string& name, const std::string& contents) {
    filesSeam.SetFileAt(afterMilliseconds, name, contents);
  }
  void SetWatching(bool supported) { filesSeam.SetWatching(supported); }
  void StoreUnwatched(const std::string& name, const std::string& contents) {
    filesSeam.StoreUnwatched(name, contents);
  }
  void SetReadHook(std::function<void(const std::string& name, int64_t offset)> hook) {
    filesSeam.SetReadHook(std::move(hook));
  }
  int64_t FileReadCount() const { return filesSeam.FileReadCount(); }
  int64_t FileBytesAsked() const { return filesSeam.FileBytesAsked(); }
  void SetWriteRoom(const std::string& name, int64_t bytes) { filesSeam.SetWriteRoom(name, bytes); }
  int64_t FileWriteCount() const { return filesSeam.FileWriteCount(); }
  void SetPrinterPresent(bool present) { filesSeam.SetPrinterPresent(present); }
  void SetPrinterStatus(Fault status) { filesSeam.SetPrinterStatus(status); }
  const std::string& PrinterOutput() const { return filesSeam.PrinterOutput(); }
  void SetPrinterReaderTakes(int64_t bytes) { filesSeam.SetPrinterReaderTakes(bytes); }
  void SetPrinterDevice(const std::string& path, const std::string& variable) {
    filesSeam.SetPrinterDevice(path, variable);
  }
  void SetPrinterOpenError(int error) { filesSeam.SetPrinterOpenError(error); }
  void SetAccess(const std::string& name, Fault fault, const AccessCheck& check) {
    filesSeam.SetAccess(name, fault, check);
  }
  void UseCupsPrinter(const PrinterSetting& setting, BoardCharset charset = DefaultBoardCharset()) {
    filesSeam.UseCupsPrinter(setting, std::move(charset));
  }
  FakeCups& Cups() { return filesSeam.Cups(); }
  void SetCupsJobLimit(int64_t bytes) { filesSeam.SetCupsJobLimit(bytes); }
  void SetDirectoryHolder(int pid) { filesSeam.SetDirectoryHolder(pid); }
  void SetWorkingDirectory(const std::string& path) { filesSeam.SetWorkingDirectory(path); }
  int OpenHandleCount() const { return filesSeam.OpenHandleCount(); }
  int64_t SyncCount() const { return filesSeam.SyncCount(); }

  // ---- Faults (FakeFaults), over every seam ----
  void Inject(const FaultRule& rule) { faults.Inject(rule); }
  void ClearFaults() { faults.ClearFaults(); }
  int64_t CallCount() const { return faults.CallCount(); }
  Service ServiceOfCall(int64_t n) const { return faults.ServiceOfCall(n); }
  void FailCall(int64_t n, Fault fault) { faults.FailCall(n, fault); }
  static const std::vector<Fault>& FaultsOf(Service service) {
    return FakeFaults::FaultsOf(service);
  }

  // ---- The clock (FakeClock) ----
  void SetTime(const LocalTime& t) { clockSeam.SetTime(t); }
  LocalTime Time() const { return clockSeam.Time(); }
  void Advance(int64_t milliseconds) { clockSeam.Advance(milliseconds); }
  void StepWallClock(int64_t milliseconds) { clockSeam.StepWallClock(milliseconds); }
  void Reboot() { clockSeam.Reboot(); }
  // Runs `what` once the monotonic clock has moved `afterMilliseconds` on
  // from now: any change of the world while the monitor sleeps.
  void At(int64_t afterMilliseconds, std::function<void()> what) {
    clockSeam.At(clockSeam.ElapsedMs() + afterMilliseconds, std::move(what));
  }

  // ---- Keys and output (FakeTerminal) ----
  void AddKey(const std::string& key, int64_t afterMilliseconds = 0) {
    terminalSeam.AddKey(key, afterMilliseconds);
  }
  void AddKeys(const std::string& bytes) { terminalSeam.AddKeys(bytes); }
  void EndInput() { terminalSeam.EndInput(); }
  void SetKeyboard(bool on) { terminalSeam.SetKeyboard(on); }
  int64_t WakeUps() const { return terminalSeam.WakeUps(); }
  int64_t WaitCount() const { return terminalSeam.WaitCount(); }
  int64_t ReadKeyCount() const { return terminalSeam.ReadKeyCount(); }
  const std::string& Console() const { return terminalSeam.Console(); }
  const std::string& StandardOutput() const { return terminalSeam.StandardOutput(); }
  const std::string& StandardError() const { return terminalSeam.StandardError(); }
  void ClearOutput() { terminalSeam.ClearOutput(); }
  int64_t ConsoleWriteCount() const { return terminalSeam.ConsoleWriteCount(); }
  void SetTerminalRows(int rows) { terminalSeam.SetTerminalRows(rows); }
  void SetJournal(bool on) { terminalSeam.SetJournal(on); }
  const std::vector<JournalEntry>& JournalEntries() const { return terminalSeam.JournalEntries(); }

  // ---- Commands (FakeCommands) ----
  void SetNotifyCommand(const std::string& setting) { commandsSeam.SetNotifyCommand(setting); }
  void SetProgram(const std::string& name, const FakeProgram& program) {
    commandsSeam.SetProgram(name, program);
  }

  // ---- Stop signals (FakeStopSignals) ----
  void RequestStop() { stopSeam.RequestStop(); }
  void RequestReopen() { stopSeam.RequestReopen(); }

  // ---- The service manager (FakeServiceManager) ----
  void SetServiceManager(bool present, int64_t watchdogMs = 0) {
    serviceSeam.SetPresent(present, watchdogMs);
  }
  const std::vector<FakeServiceManager::Notice>& ServiceNotices() const {
    return serviceSeam.Notices();
  }
};

}  // namespace tavelo::host
