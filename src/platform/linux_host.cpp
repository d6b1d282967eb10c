// The Linux host (first outline: every service reports kIo).
#include "platform/linux_host.h"

namespace tavelo::platform {

struct LinuxHost::Impl {
  HostStreams streams;
};

LinuxHost::LinuxHost() : LinuxHost(HostStreams{}) {}
LinuxHost::LinuxHost(const HostStreams& streams) : impl_(new Impl{streams}) {}
LinuxHost::~LinuxHost() = default;

Fault LinuxHost::OpenFile(const std::string&, Access, Handle*) { return Fault::kIo; }
Fault LinuxHost::CreateFile(const std::string&) { return Fault::kIo; }
Fault LinuxHost::OpenNull(Handle*) { return Fault::kIo; }
Fault LinuxHost::OpenConsole(Handle*) { return Fault::kIo; }
Fault LinuxHost::OpenPrinter(int, Handle*) { return Fault::kIo; }
Fault LinuxHost::Close(Handle) { return Fault::kIo; }
Fault LinuxHost::ReadAt(Handle, int64_t, void*, std::size_t, std::size_t* done) {
  *done = 0;
  return Fault::kIo;
}
Fault LinuxHost::WriteAt(Handle, int64_t, const void*, std::size_t, std::size_t* done) {
  *done = 0;
  return Fault::kIo;
}
Fault LinuxHost::Truncate(Handle, int64_t) { return Fault::kIo; }
Fault LinuxHost::Length(Handle, int64_t*) { return Fault::kIo; }
Fault LinuxHost::Sync(Handle) { return Fault::kIo; }
bool LinuxHost::IsCharacterDevice(Handle) { return false; }
Fault LinuxHost::PrinterStatus(Handle) { return Fault::kIo; }
Fault LinuxHost::Identify(Handle, FileId*) { return Fault::kIo; }
Fault LinuxHost::IdentifyName(const std::string&, FileId*) { return Fault::kIo; }
Fault LinuxHost::Match(const std::string&, std::vector<std::string>* names) {
  names->clear();
  return Fault::kIo;
}
Fault LinuxHost::Remove(const std::string&) { return Fault::kIo; }
Fault LinuxHost::ReplaceFile(const std::string&, const std::string&) { return Fault::kIo; }
void LinuxHost::WriteConsole(const std::string&) {}
void LinuxHost::WriteStandardOutput(const std::string&) {}
void LinuxHost::WriteStandardError(const std::string&) {}
KeyRead LinuxHost::ReadKey() { return {KeyRead::Status::kEnded, ""}; }
void LinuxHost::WaitForKey(int) {}
LocalTime LinuxHost::Now() { return {}; }
bool LinuxHost::StopRequested() { return false; }

}  // namespace tavelo::platform
