// A temporary directory for the tests of the Linux host, removed with all
// it holds when the test ends.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tavelo::platform {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavelo-host-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    if (path_.empty()) return;
    // Permissions a test took away must not stop the removal.
    nftw(path_.c_str(), MakeRemovable, 16, FTW_PHYS);
    nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file (relative name) with the given bytes.
  bool Write(const std::string& name, const std::string& bytes) const {
    FILE* f = std::fopen((*this / name).c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  }
  // The whole file, or "<missing>".
  std::string Read(const std::string& name) const {
    FILE* f = std::fopen((*this / name).c_str(), "rb");
    if (!f) return "<missing>";
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
  }
  bool MakeDir(const std::string& name) const { return mkdir((*this / name).c_str(), 0755) == 0; }

 private:
  static int MakeRemovable(const char* p, const struct stat* st, int type, FTW*) {
    if (type == FTW_D || type == FTW_DNR) chmod(p, 0700);
    (void)st;
    return 0;
  }
  static int RemoveEntry(const char* p, const struct stat*, int, FTW*) {
    std::remove(p);
    return 0;
  }

  std::string path_;
};

}  // namespace tavelo::platform
