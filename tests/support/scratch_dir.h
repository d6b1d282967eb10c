// A scratch directory for the tests that use real files, and whole files
// read and written at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::test {

// A directory of its own under $TMPDIR (or /tmp), removed with all it holds
// when the object goes, even where a test took permissions away.
class ScratchDir {
 public:
  ScratchDir();  // throws std::runtime_error when no directory can be made
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file (name relative to the directory) with the given bytes.
  bool Write(const std::string& name, const std::string& bytes) const;
  // The file's bytes, or nothing when it cannot be read.
  std::optional<std::string> Read(const std::string& name) const;
  bool MakeDir(const std::string& name) const;
  // The names in the directory, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// The file's bytes, "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);
// These throw std::runtime_error when the bytes cannot be written.
void WriteFile(const std::filesystem::path& p, const std::string& bytes);
void AppendFile(const std::filesystem::path& p, const std::string& bytes);

}  // namespace tavelo::test
