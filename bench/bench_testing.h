// Support shared by the benchmark tools' tests: a scratch directory, whole
// files, and the record in a slot of a base held in memory.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bbsfiles/message_base.h"

namespace tavelo::bench {

inline std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A directory of its own under the temporary directory, removed with what it
// holds when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    std::string t = (std::filesystem::temp_directory_path() / "tavelo-bench-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The record in slot `slot` (from 1) of a base's bytes.
inline bbsfiles::MessageRecord RecordAt(const std::string& base, std::size_t slot) {
  bbsfiles::MessageRecord r;
  std::copy_n(base.begin() + static_cast<std::ptrdiff_t>((slot - 1) * static_cast<std::size_t>(bbsfiles::kSlotLength)),
              r.bytes.size(), r.bytes.begin());
  return r;
}

}  // namespace tavelo::bench
