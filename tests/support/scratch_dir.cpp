/*
 * Makes a uniquely named directory for a test, fills and reads it, and removes it again, and also
 * handles whole files at any path. The constructor sets path_, on which the other members build
 * their names, and the destructor walks the tree twice, first to open up directories and then to
 * delete. Write, Read and MakeDir report failure by their result, while WriteFile and AppendFile
 * throw.
 */
#include "support/scratch_dir.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tavelo::test {
namespace {

// Deleting an entry needs write and search permission on its directory, not on the entry, so only
// directories get a new mode. Returning 0 keeps nftw walking.
int MakeRemovable(const char* p, const struct stat*, int type, FTW*) {
  if (type == FTW_D || type == FTW_DNR) chmod(p, 0700);
  return 0;
}

// remove takes files and empty directories alike. Its result is dropped so that one stubborn entry
// does not end the walk.
int RemoveEntry(const char* p, const struct stat*, int, FTW*) {
  std::remove(p);
  return 0;
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tavelo-test-XXXXXX";
  // mkdtemp replaces the six X characters in place, so afterwards pattern holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  // Permissions a test took away must not stop the removal.
  nftw(path_.c_str(), MakeRemovable, 16, FTW_PHYS);
  // FTW_DEPTH visits a directory after its contents, when it is empty and can go. FTW_PHYS keeps
  // the walk from following symbolic links out of the tree.
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  FILE* f = std::fopen((*this / name).c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so that the file is closed even after a short write. It also
  // flushes, so a late write error counts as failure.
  return std::fclose(f) == 0 && ok;
}

std::optional<std::string> ScratchDir::Read(const std::string& name) const {
  FILE* f = std::fopen((*this / name).c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

bool ScratchDir::MakeDir(const std::string& name) const {
  return mkdir((*this / name).c_str(), 0755) == 0;
}

std::vector<std::string> ScratchDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes;
  char buffer[1 << 16];
  // The last, partial read sets the fail state but still leaves bytes: 70000 bytes come as 65536
  // and then 4464, and a count of 0 ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void AppendFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot append to " + p.string());
}

}  // namespace tavelo::test
