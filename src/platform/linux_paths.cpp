/*
 * Turns a program's file name into a path for the system by walking it one component at a time,
 * taking the exact entry first and scanning the directory for a lone case variant only when that
 * is missing. Failures come back as a Fault, and the errno values behind them pass through
 * FaultWithErrno into one shared record, which the next failure overwrites. Wildcard matching and
 * pattern splitting are plain string work that touches neither the disk nor that record.
 */
#include "platform/linux_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace tavelo::platform {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Join(const std::string& base, std::string_view component) {
  if (base.empty()) return std::string(component);
  if (base.back() == '/') return base + std::string(component);
  return base + "/" + std::string(component);
}

// The single entry of `directory` that differs from `component` only in
// case; empty when there is none or more than one.
std::string FindCaseVariant(const std::string& directory, std::string_view component) {
  // An empty base means the working directory, which opendir needs spelt as "." because it rejects
  // an empty name.
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return {};
  std::string found;
  int count = 0;
  while (const dirent* e = readdir(dir)) {
    if (SameIgnoringCase(e->d_name, component)) {
      // Copied at once, since the next readdir may overwrite the entry.
      found = e->d_name;
      ++count;
    }
  }
  closedir(dir);
  return count == 1 ? found : std::string();
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  // Position of the latest star and of the name byte where its run currently ends. On a mismatch
  // the star swallows one more byte and matching resumes after it: "*ab" against "aab" fails at
  // the second "a", restarts with starN = 1 and then matches.
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  if (p == pattern.size()) return true;
  // The name is used up: ".*" (and stars) may still match "no extension".
  if (pattern.substr(p, 2) != ".*") return false;
  // "NAME.*" against "name" arrives here with ".*" left over and matches; "NAME.*X" fails on the
  // X.
  for (p += 2; p < pattern.size(); ++p) {
    if (pattern[p] != '*') return false;
  }
  return true;
}

ResolvedName ResolveName(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is stored too; empty components from
  // doubled or trailing separators are dropped.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      if (i > start) parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  ResolvedName r;
  std::string base = (!name.empty() && IsSeparator(name[0])) ? "/" : "";
  if (parts.empty()) {
    r.path = base.empty() ? "." : base;
    r.found = true;
    return r;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string candidate = Join(base, parts[i]);
    struct stat st;
    bool found = false;
    // Links are not followed, so a dangling link still counts as an existing entry.
    if (fstatat(AT_FDCWD, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found = true;
    } else if (errno == ENAMETOOLONG) {
      r.fault = FaultWithErrno(Fault::kNameTooLong, ENAMETOOLONG);
      return r;
    } else if (errno == ENOENT) {
      std::string variant = FindCaseVariant(base, parts[i]);
      if (!variant.empty()) {
        candidate = Join(base, variant);
        found = true;
      }
    } else if (!last) {
      // Refused (a directory without search permission, say): the system
      // call on the whole path reports it.
      base = candidate;
      continue;
    }
    // A missing last component is no fault: the path is still returned, with found false.
    if (last) {
      r.path = std::move(candidate);
      r.found = found;
      return r;
    }
    // Unlike the check above, stat follows links, so a link to a directory can be walked through.
    if (!found || stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      r.fault = FaultWithErrno(Fault::kPathNotFound, found ? ENOTDIR : ENOENT);
      return r;
    }
    base = std::move(candidate);
  }
  return r;
}

void SplitPattern(std::string_view pattern, std::string* directory, std::string* last) {
  // The separator stays with the directory, so "\*.TXT" gives "\" and not "", which would mean the
  // working directory.
  std::size_t cut = pattern.find_last_of("/\\");
  if (cut == std::string_view::npos) {
    directory->clear();
    *last = std::string(pattern);
  } else {
    *directory = std::string(pattern.substr(0, cut + 1));
    *last = std::string(pattern.substr(cut + 1));
  }
}

namespace {

// The program is single-threaded; the host asks this right after the call
// that failed.
SystemError recorded;

Fault FaultOfCode(int error) {
  switch (error) {
    case 0: return Fault::kNone;
    case ENOENT: return Fault::kNotFound;
    case ENOTDIR:
    case ELOOP: return Fault::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case ETXTBSY: return Fault::kAccessDenied;
    case EAGAIN: return Fault::kLockViolation;  // a mandatory lock on the bytes
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Fault::kDiskFull;
    case EROFS: return Fault::kWriteProtected;
    case EMFILE:
    case ENFILE: return Fault::kTooManyFiles;
    case ENAMETOOLONG: return Fault::kNameTooLong;
    case ENXIO:
    case ENODEV: return Fault::kNoDevice;
    default: return Fault::kIo;
  }
}

}  // namespace

Fault FaultWithErrno(Fault fault, int error) {
  // Zero leaves the earlier record alone; a repeated code still raises the count, which tells a
  // new failure from an old one.
  if (error != 0) {
    ++recorded.count;
    recorded.code = error;
  }
  return fault;
}

Fault FaultOfErrno(int error) { return FaultWithErrno(FaultOfCode(error), error); }

SystemError RecordedSystemError() { return recorded; }

}  // namespace tavelo::platform
