// Support shared by the benchmark tools' tests: the scratch directory and
// whole files of the test support, and the record in a slot of a base held
// in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bbsfiles/message_base.h"
#include "support/scratch_dir.h"

namespace tavelo::bench {

using test::ReadFile;
using test::ScratchDir;

// The record in slot `slot` (from 1) of a base's bytes.
inline bbsfiles::MessageRecord RecordAt(const std::string& base, std::size_t slot) {
  bbsfiles::MessageRecord r;
  std::copy_n(base.begin() + static_cast<std::ptrdiff_t>((slot - 1) * static_cast<std::size_t>(bbsfiles::kSlotLength)),
              r.bytes.size(), r.bytes.begin());
  return r;
}

}  // namespace tavelo::bench
