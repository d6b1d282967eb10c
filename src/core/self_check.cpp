// The self-check (self_check.h). Every item goes through the host's seams
// and changes nothing: the base, the state file and the newest message
// text are opened for reading only; what a write, a new file or the state
// file's rewrite would meet is foreseen (BoardDirectory::CheckAccess,
// FileSystem::CheckReplace); the printer is looked at, not printed on
// (Printers::CheckPrinter); the notification command is found, not
// started; the board's lock and watch are taken and given back when the
// check ends. A refusal is told with the system's reason and, where the
// facts show one, the command that mends it, with the names of the
// files' owners and groups and of this process's user.
#include "core/self_check.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"
#include "core/board_changes.h"
#include "core/command_line_warnings.h"
#include "core/state_line.h"
#include "textio/names.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

using host::AccessCheck;
using host::Fault;

// An array, not a pointer: CheckRequest takes the word's length with sizeof, less the closing NUL,
// which gives 7.
constexpr char kCheck[] = "--check";
// Taken off the lines that CommandLineWarnings and BoardLockWarning give, since Add sets its own
// tag before the item.
constexpr char kWarningPrefix[] = "tavelo: warning: ";
// The token file looked for when the environment names none. WebConsole lets this one be missing,
// but not a named one.
constexpr char kKeyFileName[] = "TAVELO.key";
// The most of the state file that is read: its first line.
constexpr std::size_t kStateLineBytes = 256;

// Only kFail changes the exit status; a warning is counted and told, and the check still ends with
// 0.
enum class Level : uint8_t { kOk, kWarn, kFail };

// The lines of the check, written as each item is found, and their count.
class Lines {
 public:
  // The terminal is held by reference, so it must outlive this object.
  explicit Lines(host::Terminal& terminal) : terminal_(terminal) {}

  // An item that passes carries no mend; the other two levels may, and an empty one leaves the ";
  // mend:" part out of the line.
  void Ok(const Text& item, const Text& what) { Add(Level::kOk, item, what, Text()); }
  void Warn(const Text& item, const Text& what, const Text& mend = Text()) {
    Add(Level::kWarn, item, what, mend);
  }
  void Fail(const Text& item, const Text& what, const Text& mend = Text()) {
    Add(Level::kFail, item, what, mend);
  }

  // The last line, and the exit status.
  int End() {
    // With 9 items, 1 warning and no failure the line ends "9 items pass, 1 with a warning"; with
    // 2 failures it ends "2 of 9 items fail, 1 warn".
    const Text items = std::to_string(count_) + (count_ == 1 ? " item" : " items");
    Text line = "tavelo --check: ";
    if (fails_ == 0) {
      line += items + " pass";
      if (warnings_ > 0) line += ", " + std::to_string(warnings_) + " with a warning";
    } else {
      line += std::to_string(fails_) + " of " + items + " fail";
      if (warnings_ > 0) line += ", " + std::to_string(warnings_) + " warn";
    }
    terminal_.WriteStandardOutput(line + "\n");
    return fails_ == 0 ? 0 : 1;
  }

 private:
  void Add(Level level, const Text& item, const Text& what, const Text& mend) {
    // Each call counts as one item, so the items below return after their first line; a second
    // line for the same item would make the totals wrong.
    ++count_;
    if (level == Level::kWarn) ++warnings_;
    if (level == Level::kFail) ++fails_;
    // The tags are padded to five characters, so that the item names start in the same column.
    const char* tag = level == Level::kOk ? "ok   " : level == Level::kWarn ? "warn " : "FAIL ";
    Text line = tag + item + ": " + what + (mend.empty() ? Text() : "; mend: " + mend);
    // Names from the disk or the environment may hold control bytes: the
    // line stays one line of text wherever it is read.
    for (char& c : line) {
      // Through unsigned char, as a plain char may be signed: a byte above 0x7F would then be
      // negative, pass the test for less than 0x20 and turn a national letter into a dot. The
      // line's own newline is added after this loop, so it is kept.
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) c = '.';
    }
    terminal_.WriteStandardOutput(line + "\n");
  }

  host::Terminal& terminal_;
  int count_ = 0;
  int warnings_ = 0;
  int fails_ = 0;
};

// A word as a shell takes it: as it is when it holds nothing a shell
// reads, else in single quotes.
Text ShellWord(const Text& word) {
  // An empty word is not plain: left bare it would vanish from the command, so it is written as
  // ''.
  bool plain = !word.empty();
  for (char c : word) {
    // A list of what may stay bare, not of what must be quoted: a character nobody thought of,
    // such as a space, "$" or "~", ends up in quotes.
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      Text("_./-+:@%,=").find(c) != Text::npos;
    if (!safe) plain = false;
  }
  if (plain) return word;
  Text quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds \' and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? Text("'\\''") : Text(1, c);
  return quoted + "'";
}

Text Why(int code) { return host::SystemErrorText(code); }

// For names within a sentence. A name that goes into a command to be typed passes through
// ShellWord instead.
Text Quoted(const Text& name) { return "\"" + name + "\""; }

// A line shorter than the prefix compares unequal and comes back unchanged, so substr is reached
// only where the whole prefix is there.
Text WithoutPrefix(const Text& line, const Text& prefix) {
  return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
}

// The process's own group is compared apart from the list, so the answer does not depend on the
// list holding it too.
bool InGroup(const host::ProcessIdentity& p, const Text& group) {
  for (const std::string& g : p.groups) {
    if (g == group) return true;
  }
  return p.group == group;
}

// Whether three permission bits (rwx) hold every letter of `bits`.
bool Holds(uint32_t three, const Text& bits) {
  // Any letter but r and w is taken as x. The caller shifts the mode but need not mask it, as one
  // low bit is tested at a time: 0640 >> 3 is 064, which holds "r" (064 & 4 is 4) and not "w" (064
  // & 2 is 0).
  for (char c : bits) {
    const uint32_t bit = c == 'r' ? 4 : c == 'w' ? 2 : 1;
    if ((three & bit) == 0) return false;
  }
  return true;
}

// The command that gives this process `bits` ("r", "w", "wx", "x") on the
// file, or on the directory that holds it: by its owner's bits, its
// group's, or by giving it this process's group; an access list gets an
// entry of its own. "" when the bits are there already (the refusal has
// another cause, told by its reason) or the process passes every
// permission.
Text Grant(const AccessCheck& c, bool directory, const Text& bits) {
  // The order of the tests below follows the system's own: an owner is judged by the owner's bits
  // alone, even where the group's bits would let him in, so the owner must be tested before the
  // group.
  const host::Ownership& o = directory ? c.directoryOwnership : c.file;
  const host::ProcessIdentity& p = c.process;
  const Text path = ShellWord(directory ? c.directory : c.path);
  if (p.root) return Text();
  // With an access list the group bits of the mode act as the list's mask and no longer tell what
  // the group may do, so this is settled before any bits are read.
  if (o.accessList) return "setfacl -m u:" + p.user + ":" + bits + " " + path;
  if (o.user == p.user) {
    // For a file of mode 0444 owned by this user and asked for "w", 0444 >> 6 is 4, which lacks
    // the 2, so the mend is chmod u+w.
    return Holds(o.mode >> 6, bits) ? Text() : "chmod u+" + bits + " " + path;
  }
  if (InGroup(p, o.group)) {
    return Holds(o.mode >> 3, bits) ? Text() : "chmod g+" + bits + " " + path;
  }
  // Neither owner nor in the group: the file is handed to this process's group first. The &&
  // matters, for if chgrp fails the chmod must not open the file to the old group.
  return "chgrp " + p.group + " " + path + " && chmod g+" + bits + " " + path;
}

// A read-only file system is mended by its mount, not by permissions.
Text WriteMend(const AccessCheck& c, int code, bool directory, const Text& bits) {
  // The kinds of refusal that no permission bit can lift come first; Grant would only name a chmod
  // that changes nothing. `directory` tells Grant whether `bits` are wanted on the directory or on
  // the file itself.
  if (code == EROFS) {
    return "mount " + ShellWord(c.directory) +
           " read-write (in a unit: ReadWritePaths=" + c.directory + ")";
  }
  // A full disk or a spent quota: the directory stands for its file system, so df shows the right
  // one whether a file or a new file was refused.
  if (code == ENOSPC || code == EDQUOT)
    return "make room on its file system (df " + ShellWord(c.directory) + ")";
  return Grant(c, directory, bits);
}

// The name systemd gives the board's instance of tavelo@.service, as
// systemd-escape --path makes it.
Text UnitOf(const Text& directory) {
  // The slashes at both ends are dropped, those within become "-", and a real "-" has to be
  // escaped so that the two stay apart: /srv/my-bbs/ gives tavelo@srv-my\x2dbbs.service.
  static const char kHex[] = "0123456789abcdef";
  std::size_t from = 0;
  std::size_t to = directory.size();
  while (from < to && directory[from] == '/') ++from;
  while (to > from && directory[to - 1] == '/') --to;
  Text escaped;
  for (std::size_t k = from; k < to; ++k) {
    const char c = directory[k];
    // A dot is kept except as the first character left after the trimming: .bbs begins with \x2e.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || (c == '.' && k != from);
    if (c == '/') {
      escaped += '-';
    } else if (plain) {
      escaped += c;
    } else {
      // Unsigned, so that b >> 4 and b & 15 both lie in 0 to 15; a negative char shifted right
      // would index before the table.
      const auto b = static_cast<unsigned char>(c);
      escaped += Text("\\x") + kHex[b >> 4] + kHex[b & 15];
    }
  }
  // Nothing is left of the root directory once its slash is trimmed, and systemd writes that path
  // as "-".
  return "tavelo@" + (escaped.empty() ? Text("-") : escaped) + ".service";
}

// The state file made anew: 0 reports the whole base.
Text NewStateFile(const AccessCheck& c) {
  // The record has no path when the access check could not give one; the bare name then serves,
  // relative to the board's directory.
  const Text path = ShellWord(c.path.empty() ? Text(kStateFileName) : c.path);
  Text mend = "printf '0\\r\\n' > " + path;
  // The command may be typed by another user, whose new file this process might be unable to
  // write; so the file goes to the process's group with the write bit. Root needs neither.
  if (!c.process.root)
    mend += " && chgrp " + c.process.group + " " + path + " && chmod g+w " + path;
  // The words in brackets are for the reader and not part of the command.
  return mend + " (0 reports the whole base; write the last message seen to start after it)";
}

// The words of a fault with its system error, where one came with it.
Text FaultWords(host::Host& h, Fault f, uint64_t countBefore) {
  // `countBefore` is the error count taken just before the call that failed. If it has not grown,
  // the last system error belongs to some earlier call, and telling it here would name a false
  // cause.
  const host::SystemError e = h.files.LastSystemError();
  Text words = host::FaultName(f);
  // A system code is preferred to a message; the message is used only when the code is 0.
  if (e.count > countBefore && e.code != 0) return words + " (" + Why(e.code) + ")";
  if (e.count > countBefore && !e.message.empty()) return words + " (" + e.message + ")";
  return words;
}

// The default also answers for kNone. ReportFile therefore asks only for kinds other than kNone,
// after it has dealt with directories.
const char* KindWords(host::Finding kind) {
  switch (kind) {
    case host::Finding::kFifo: return "a FIFO";
    case host::Finding::kCharacterDevice: return "a character device";
    case host::Finding::kBlockDevice: return "a block device";
    case host::Finding::kSocket: return "a socket";
    case host::Finding::kDirectory: return "a directory";
    default: return "a regular file";
  }
}

// One check: the run's command line, settings and host, and the lines.
struct Check {
  // SelfCheck fills this struct by position, so the order of the fields and of its braces must
  // stay in step. The last two start empty there and are set before the first item runs.
  Monitor& m;
  const Text& commandTail;
  const CheckEnvironment& env;
  Lines& lines;
  Text directory;                 // the board's, absolute
  host::ProcessIdentity process;  // this process
  Text directoryGroup;            // the board directory's group

  // Both this and o() read through the monitor, so the items see the options SelfCheck has just
  // put there.
  host::Host& h() { return m.host; }
  const Options& o() { return m.options; }
  const Text& user() { return process.user; }
  // The user a refusal was told for.
  const Text& Who(const AccessCheck& c) {
    // An access record that was never filled has no user, so the one found at the start is named
    // instead. The result refers into `c` or into this struct: use it while `c` lives.
    return c.process.user.empty() ? process.user : c.process.user;
  }
  // Whether this run would take keys at all. MessageBase asks it, since write access to the base
  // is weighed only for the keys that change it.
  bool Keys() { return m.settings.keyboard && !o().singleCycle; }
  // The record comes back even with a fault, and its fields may then be at their defaults: callers
  // look at the fault, or test the path for being empty, before they build on it.
  AccessCheck Access(const Text& name, Fault* fault) {
    AccessCheck c;
    *fault = h().board.CheckAccess(name, &c);
    return c;
  }

  // ---- The command line and the settings ----
  void CommandLine() {
    const Text item = "command line";
    // Upper case makes /o: count as well. The options alone cannot show this mistake, for an empty
    // report name looks the same whether /O: was given bare or not at all; the text of the command
    // line tells them apart.
    const Text upper = textio::UpperCase(commandTail);
    if (o().reportName.empty() && upper.find("/O:") != Text::npos) {
      lines.Fail(item, "/O: names no report file",
                 "write the name right after it and put it last: /O:REPORT.LOG");
      return;
    }
    // All warnings are joined with "; " into a single line, so that the command line remains one
    // item. They take the place of the description below.
    const std::vector<Text> warnings = CommandLineWarnings(commandTail);
    if (!warnings.empty()) {
      Text said;
      for (const Text& w : warnings)
        said += (said.empty() ? "" : "; ") + WithoutPrefix(w, kWarningPrefix);
      lines.Warn(item, said);
      return;
    }
    Text what = o().ToPrinter() ? Text("the reports on the printer LPT1")
                                : "the reports appended to " + Quoted(o().reportFileName);
    what += o().singleCycle ? Text(", one silent cycle (/S)")
                            : ", the hourly cycle at minute " + o().cycleMinute;
    if (o().formFeed) what += ", a form feed after each report (/F)";
    // Any other routing level adds no words.
    if (o().routingLevel == 1) what += ", every routing line (/H)";
    if (o().routingLevel == 2) what += ", the first and last routing line (/H2)";
    if (o().heldOnly) what += ", held messages only (/PH)";
    lines.Ok(item, what);
  }

  void SettingsItem() {
    const Text item = "settings";
    // The caller has already read the settings and passes on what was wrong with them; it is told
    // here as a failure without a mend.
    if (!env.settingsProblem.empty()) {
      lines.Fail(item, env.settingsProblem);
      return;
    }
    const Settings& s = m.settings;
    // The same condition as in BoardWatch: with /S a change cycle is not announced even if its
    // seconds are set, and no watch is tried for it.
    Text what = s.realtimeSeconds > 0 && !o().singleCycle
                    ? "a change cycle " + std::to_string(s.realtimeSeconds) +
                          " s after the board changes (TAVELO_REALTIME)"
                    : Text("the hourly and the forced cycles");
    what +=
        s.keyboard ? Text(", keys from standard input") : Text(", no keyboard (TAVELO_KEYS=none)");
    lines.Ok(item, what);
  }

  void Charset() {
    const Text item = "character set";
    if (!env.charsetProblem.empty()) {
      lines.Fail(item, env.charsetProblem);
      return;
    }
    lines.Ok(item, "the board's texts are " + Text(h().commands.BoardTexts().Name()));
  }

  void User() {
    const Text item = "user";
    // A warning and not a failure, as root can do the work; but the later items would pass for the
    // wrong reason. The mend runs the same check as the service's user, with the lease capability
    // both inheritable and ambient, since a capability cannot be ambient without being
    // inheritable, and with the same options after it.
    if (process.root) {
      lines.Warn(item,
                 "runs as root, whom every permission lets pass: the items below do not show "
                 "what the service's user may do",
                 "setpriv --reuid=tavelo --regid=" +
                     (directoryGroup.empty() ? Text("bbs") : directoryGroup) +
                     " --init-groups --inh-caps=+lease --ambient-caps=+lease tavelo --check " +
                     commandTail);
      return;
    }
    // The process's own group is left out of the list: group tavelo with groups tavelo and bbs
    // reads "group tavelo (also bbs)".
    Text also;
    for (const std::string& g : process.groups) {
      if (g != process.group) also += (also.empty() ? "" : ", ") + g;
    }
    lines.Ok(item, "runs as " + user() + ", group " + process.group +
                       (also.empty() ? Text() : " (also " + also + ")"));
  }

  // ---- The board ----
  void DirectoryLock() {
    const Text item = "directory lock";
    host::BoardLock lock;
    // Only a sharing violation means another monitor and fails the item. Whatever else the attempt
    // left in `lock` is judged below by BoardLockWarning.
    if (h().board.LockDirectory(".", kStateFileName, &lock) == Fault::kSharingViolation) {
      // A holder of 0 or less is one whose process is not known; the line then names no number and
      // the mend offers no kill.
      const Text holder = lock.holder > 0 ? " (process " + std::to_string(lock.holder) + ")" : "";
      lines.Fail(item, "another monitor" + holder + " is running in " + directory,
                 "stop it: systemctl stop " + UnitOf(directory) +
                     (lock.holder > 0 ? ", or kill " + std::to_string(lock.holder) : Text()));
      return;
    }
    const Text warning = BoardLockWarning(directory, lock);
    if (!warning.empty()) {
      lines.Warn(item, WithoutPrefix(warning, kWarningPrefix));
      return;
    }
    lines.Ok(item, "no other monitor runs in " + directory);
  }

  void MessageBase() {
    const Text item = "message base";
    // Two looks at the same file: the access record explains who is refused and how to mend it,
    // while the real open below decides whether the base can be read.
    Fault access = Fault::kNone;
    const AccessCheck c = Access(bbsfiles::kBaseFileName, &access);
    const Text path = c.path.empty() ? directory + "/" + bbsfiles::kBaseFileName : c.path;
    // Taken before the open, so that FaultWords tells only an error which the open itself raised.
    const uint64_t before = h().files.LastSystemError().count;
    host::Opened opened;
    const Fault f = h().files.Open(
        bbsfiles::kBaseFileName,
        host::OpenOptions{.access = host::Access::kRead, .role = host::FileRole::kRecords},
        &opened);
    int64_t length = 0;
    // The length is all that is needed, so the handle is closed before the faults are sorted and
    // no return below can leave it open.
    if (f == Fault::kNone) {
      h().files.Length(opened.handle, &length);
      h().files.Close(opened.handle);
    }
    switch (f) {
      case Fault::kNone: break;
      case Fault::kNotFound:
        lines.Fail(item, Text(bbsfiles::kBaseFileName) + " is not in " + directory,
                   "run tavelo in the BBS's directory (in a unit: WorkingDirectory=)");
        return;
      case Fault::kAccessDenied:
        // The open was refused even if the record holds no code for reading; EACCES then stands in
        // for the reason.
        lines.Fail(item,
                   path + " cannot be read by " + Who(c) + " (" + Why(c.read ? c.read : EACCES) +
                       ")",
                   Grant(c, false, "r"));
        return;
      case Fault::kSharingViolation:
        // A lock passes by itself and the run waits for it, hence a warning.
        lines.Warn(item, path +
                             " is locked whole by another program now: the run waits until it is "
                             "given back");
        return;
      default: lines.Fail(item, path + ": " + FaultWords(h(), f, before)); return;
    }
    // The first slot is not counted as a message: 101 whole slots give 100. A base without one
    // whole slot gives 0, not -1.
    const int64_t slots = bbsfiles::WholeSlotCount(length);
    const int64_t records = slots > 0 ? slots - 1 : 0;
    const Text read = path + " can be read (" + std::to_string(records) +
                      (records == 1 ? " message slot)" : " message slots)");
    // A record that came with a fault proves nothing about writing, so it is not used here.
    // Without keys the missing permission is not mentioned, as nothing in such a run would need it
    // for the base.
    if (Keys() && access == Fault::kNone && c.write != 0) {
      lines.Warn(item,
                 read + ", not written by " + Who(c) + " (" + Why(c.write) +
                     "): Ctrl-I and Ctrl-H would fail",
                 WriteMend(c, c.write, false, "w"));
      return;
    }
    lines.Ok(item, read);
  }

  void StateFile() {
    const Text item = "state file";
    Fault access = Fault::kNone;
    const AccessCheck c = Access(kStateFileName, &access);
    const Text path = c.path.empty() ? directory + "/" + kStateFileName : c.path;
    const uint64_t before = h().files.LastSystemError().count;
    host::Opened opened;
    const Fault f = h().files.Open(
        kStateFileName,
        host::OpenOptions{.access = host::Access::kRead, .role = host::FileRole::kUnshared},
        &opened);
    // Unlike a report file, the state file is not made by the run, so its absence fails the item
    // and the mend shows how to make it.
    if (f == Fault::kNotFound) {
      lines.Fail(item,
                 Text(kStateFileName) + " is not in " + directory +
                     " (it names the last message reported, and must be there)",
                 NewStateFile(c));
      return;
    }
    if (f == Fault::kAccessDenied) {
      lines.Fail(item,
                 path + " cannot be read by " + Who(c) + " (" + Why(c.read ? c.read : EACCES) + ")",
                 Grant(c, false, "r"));
      return;
    }
    if (f != Fault::kNone) {
      lines.Fail(item, path + ": " + FaultWords(h(), f, before));
      return;
    }
    // ReadAt writes straight into the string, which must therefore have its full size beforehand;
    // `done` tells how much of it is real.
    std::string line(kStateLineBytes, '\0');
    std::size_t done = 0;
    const Fault read = h().files.ReadAt(opened.handle, 0, line.data(), line.size(), &done);
    // Closed before the result is looked at, so that a failed read keeps no handle, and before
    // CheckReplace asks about the same file.
    h().files.Close(opened.handle);
    if (read != Fault::kNone) {
      lines.Fail(item, path + ": " + FaultWords(h(), read, before));
      return;
    }
    // First the zeros that were never read are cut off, then everything from the first CR or LF:
    // "1234\r\n" leaves "1234". A file of 0 bytes leaves an empty line, which goes to the
    // classification like any other.
    line.resize(done);
    if (const std::size_t end = line.find_first_of("\r\n"); end != Text::npos) line.resize(end);
    switch (ClassifyStateLine(line)) {
      case StateLineKind::kNumber: break;
      case StateLineKind::kNoNumber:
        lines.Fail(item, path + " holds no message number", NewStateFile(c));
        return;
      case StateLineKind::kNotWhole:
        // At most 40 characters are shown, as the line may hold up to 256 of anything.
        lines.Fail(item,
                   path + " holds " + Quoted(line.substr(0, 40)) + ", not a whole message number",
                   NewStateFile(c));
        return;
    }
    // Blanks are trimmed for showing only; the classification above has judged the line as it
    // stands in the file.
    Text number = textio::LTrim(line);
    while (!number.empty() && number.back() == ' ') number.pop_back();
    // Counted anew, so that an error from the open or the read is not given as the reason for the
    // rewrite.
    const uint64_t checked = h().files.LastSystemError().count;
    const Fault rewrite = h().files.CheckReplace(kStateFileName);
    if (rewrite != Fault::kNone) {
      // The rewrite may be stopped by the file or by its directory. The file's own refusal is
      // named first; otherwise the directory's code is taken. If both are 0 the fault's words are
      // told and no mend is offered, as none would be more than a guess.
      const bool file = c.write != 0;
      const int code = file ? c.write : c.create;
      const Text why = code != 0 ? Why(code) : FaultWords(h(), rewrite, checked);
      lines.Fail(item,
                 path + " holds " + number + ", but cannot be rewritten by " + Who(c) + " (" + why +
                     ")",
                 code != 0 ? WriteMend(c, code, !file, file ? "w" : "wx") : Text());
      return;
    }
    // Reached only when the rewrite would succeed. What is lost without a new file beside the old
    // one is the protection against a crash, so this warns, and the mend asks for "wx" on the
    // directory: making a file there takes both.
    if (access == Fault::kNone && c.create != 0) {
      lines.Warn(item,
                 path + " holds " + number + "; it is rewritten in place, as " + c.directory +
                     " takes no new file from " + Who(c) + " (" + Why(c.create) +
                     "): a crash in the rewrite could leave it cut short",
                 WriteMend(c, c.create, true, "wx"));
      return;
    }
    lines.Ok(item, path + " holds " + number + " and can be rewritten");
  }

  // ---- Where the reports go ----
  void Report() {
    if (o().ToPrinter()) {
      Printer(1);
      return;
    }
    const Text item = "report";
    const Text& name = o().reportName;
    // The name is sorted by its form before any file is touched, for a device name must not be
    // checked as if it were a file to append to.
    const textio::ClassifiedName named = textio::ClassifyName(name);
    switch (named.kind) {
      case textio::NameKind::kFile: ReportFile(); return;
      case textio::NameKind::kPrinterDevice:
      // The port comes from the name itself, so a report sent to another printer port is checked
      // on that port and not on LPT1.
      case textio::NameKind::kPrinterFile: Printer(named.port); return;
      case textio::NameKind::kNullFile:
        lines.Ok(item, name + ": the reports are thrown away");
        return;
      case textio::NameKind::kConsoleDevice:
      case textio::NameKind::kConsoleFile:
        lines.Ok(item, name + ": the reports on the console");
        return;
      case textio::NameKind::kMalformed:
        lines.Fail(item, Quoted(name) + " is no file name (a drive, \"*\" or \"?\", an empty part)",
                   "name a log file: /O:REPORT.LOG");
        return;
      default:
        lines.Fail(item, name + " is a device the monitor cannot use (device unavailable)",
                   "name a log file: /O:REPORT.LOG");
        return;
    }
  }

  void ReportFile() {
    const Text item = "report file";
    const Text& name = o().reportFileName;
    bool exists = true;
    // Must come before the access check: a file of the board can often be written too, and would
    // then pass as a report file while each report was appended to it.
    if (ReachesBoardFile(h(), name, &exists)) {
      lines.Fail(item,
                 Quoted(name) +
                     " is a file of the board (the base, the state file or a message text)",
                 "name a file of its own: /O:REPORT.LOG");
      return;
    }
    Fault f = Fault::kNone;
    const AccessCheck c = Access(name, &f);
    if (f == Fault::kPathNotFound) {
      const Text path = h().files.AbsolutePath(name);
      // The mend makes the directory and not the file: for /srv/bbs/logs/REPORT.LOG it is mkdir -p
      // /srv/bbs/logs.
      const std::size_t cut = path.find_last_of('/');
      lines.Fail(item, "the directory of " + Quoted(name) + " is not there",
                 "mkdir -p " +
                     ShellWord(cut == Text::npos || cut == 0 ? path : path.substr(0, cut)));
      return;
    }
    if (f != Fault::kNone) {
      lines.Fail(item, Quoted(name) + ": " + host::FaultName(f));
      return;
    }
    // A missing file is no fault where the directory takes new ones; a create code of 0 means it
    // does.
    if (!c.exists) {
      if (c.create == 0) {
        lines.Ok(item, c.path + " is made at the first report");
      } else {
        lines.Fail(item,
                   c.path + " cannot be made: " + c.directory + " takes no new file from " +
                       Who(c) + " (" + Why(c.create) + ")",
                   WriteMend(c, c.create, true, "wx"));
      }
      return;
    }
    // Tested before the write code, since write permission on a directory says nothing about
    // appending a report to it.
    if (c.kind == host::Finding::kDirectory) {
      lines.Fail(item, c.path + " is a directory", "name a file: /O:REPORT.LOG");
      return;
    }
    if (c.write != 0) {
      lines.Fail(item, c.path + " cannot be appended to by " + Who(c) + " (" + Why(c.write) + ")",
                 WriteMend(c, c.write, false, "w"));
      return;
    }
    // Here kNone is the ordinary file, told below. The other kinds left, such as a FIFO or a
    // device, are accepted, and named so that an unexpected one is noticed.
    if (c.kind != host::Finding::kNone) {
      lines.Ok(item, c.path + " is " + KindWords(c.kind) + ", written as it is");
      return;
    }
    lines.Ok(item, c.path + " can be appended to");
  }

  void Printer(int port) {
    const Text item = "printer";
    host::PrinterCheck p;
    const Fault f = h().printers.CheckPrinter(port, &p);
    const Text variable = "TAVELO_LPT" + std::to_string(port);
    // The setting decides the path: a CUPS queue has no device node, so none of the tests below
    // apply to it.
    if (p.setting.cups) {
      CupsQueue(item, variable, f, p);
      return;
    }
    const Text& path = p.setting.target;
    if (!p.exists) {
      // With no variable set, nothing says that a printer will ever appear, so this fails. A named
      // device that is missing may just be switched off, and the run waits for it, so that only
      // warns.
      if (p.variable.empty()) {
        lines.Fail(item,
                   "no printer: LPT" + std::to_string(port) + " is " + path +
                       ", which is not there, and " + variable + " names no other",
                   "set " + variable +
                       " to the printer's device or to cups:QUEUE, or append the reports to a "
                       "file: /O:REPORT.LOG");
      } else {
        lines.Warn(item, p.variable + " names " + path +
                             ", which is not there now (a printer switched off or unplugged; "
                             "tavelo@.service sees it with the drop-in printer.conf): the run "
                             "waits for it");
      }
      return;
    }
    if (p.kind != host::Finding::kCharacterDevice && p.kind != host::Finding::kFifo) {
      lines.Fail(item, path + " is " + KindWords(p.kind) + ", no printer",
                 "set " + variable + " to the printer's device");
      return;
    }
    // Handled before the general fault below, to give the user, the reason and a mend, where that
    // line would give the fault alone.
    if (p.status == Fault::kAccessDenied) {
      Fault access = Fault::kNone;
      const AccessCheck c = Access(path, &access);
      const Text& group = c.file.group;
      // For a process outside the device's group the mend adds the user to that group and leaves
      // the device as it is. Only one already in the group gets a chmod. Without a usable record,
      // or as root, there is no permission to name.
      const Text mend = access != Fault::kNone || c.process.root ? Text()
                        : InGroup(c.process, group)
                            ? Grant(c, false, "w")
                            : "usermod -aG " + group + " " + Who(c) +
                                  " (in a unit: SupplementaryGroups=" + group + ")";
      lines.Fail(item,
                 path + " cannot be written by " + Who(c) + " (" +
                     Why(p.systemError ? p.systemError : EACCES) + ")",
                 mend);
      return;
    }
    if (f != Fault::kNone) {
      lines.Fail(item, path + ": " + host::FaultName(f) +
                           (p.systemError ? " (" + Why(p.systemError) + ")" : Text()));
      return;
    }
    // These are states of a printer that is there and may be written to; they can clear without a
    // change of settings, so they warn.
    switch (p.status) {
      case Fault::kNone: break;
      case Fault::kPaperOut:
        lines.Warn(item, path + " is out of paper: the run waits for it");
        return;
      case Fault::kOffLine: lines.Warn(item, path + " is off-line: the run waits for it"); return;
      default:
        lines.Warn(item, path + " reports a fault (" + host::FaultName(p.status) +
                             "): the run waits for it");
        return;
    }
    // A FIFO is only a name for a pipe: that it exists and may be written does not show that
    // anyone reads it, so the line promises no more.
    if (p.kind == host::Finding::kFifo) {
      lines.Ok(item, path +
                         " is a FIFO (a spooler's): whether its reader runs is seen at the "
                         "first report");
      return;
    }
    lines.Ok(item, path + " is ready");
  }

  void CupsQueue(const Text& item, const Text& variable, Fault f, const host::PrinterCheck& p) {
    const Text named =
        p.queue.empty() ? Text("the default CUPS destination") : "CUPS queue " + Quoted(p.queue);
    switch (f) {
      case Fault::kNone: break;
      // One fault with three causes, told apart by the record: no CUPS library, no default queue
      // when none was named, or a named queue that is not known. Each has a mend of its own.
      case Fault::kPathNotFound:
        if (p.state.reach == host::CupsReach::kNoLibrary) {
          lines.Fail(item, p.message, "apt-get install libcups2");
        } else if (p.setting.target.empty()) {
          lines.Fail(item, p.message, "lpadmin -d QUEUE, with a queue lpstat -e lists");
        } else {
          lines.Fail(item, p.message, "set " + variable + "=cups:QUEUE to a queue lpstat -e lists");
        }
        return;
      // Both this and kOffLine leave the reports waiting; only here is the server offered to be
      // started.
      case Fault::kNoDevice:
        lines.Warn(item, p.message + ": the reports wait until it answers",
                   "systemctl start cups (for a server on this machine)");
        return;
      case Fault::kOffLine:
        lines.Warn(item, p.message + ": the reports wait until it answers");
        return;
      default: lines.Fail(item, p.message); return;
    }
    const Text said = p.state.message.empty() ? Text() : " (" + p.state.message + ")";
    // Asked before the holding state: a queue that rejects jobs keeps the reports with the run,
    // while one that only holds them has already taken them over.
    if (!p.state.accepting) {
      lines.Warn(item,
                 named + " rejects jobs" + said + ": the run keeps the reports until it takes them",
                 "cupsaccept " + ShellWord(p.queue));
      return;
    }
    if (const Text holding = host::QueueHolding(p.state); !holding.empty()) {
      // State 5 is treated as stopped and mended with cupsenable; any other reason for holding is
      // answered with paper.
      const bool stopped = p.state.printerState == 5;
      lines.Warn(item, named + " is " + holding + said + ": CUPS holds the jobs until it prints",
                 stopped ? "cupsenable " + ShellWord(p.queue) : Text("put paper in the printer"));
      return;
    }
    lines.Ok(item,
             named + " takes jobs (" +
                 (p.setting.form == host::CupsForm::kRaw ? "the bytes unchanged" : "UTF-8 text") +
                 ")");
  }

  // ---- Beside the reports ----
  void NotificationCommand() {
    const std::vector<std::string> words = h().commands.NotifyCommand();
    // No command is set: the item prints nothing and is not counted.
    if (words.empty()) return;
    const Text item = "notification command";
    std::string path;
    // `path` is used on failure as well: after ENOENT it is shown as the PATH that was searched,
    // after another error as the program that was found but may not run.
    const int error = h().commands.FindProgram(words[0], &path);
    if (error == 0) {
      lines.Ok(item, path + " is found (it runs for each message reported)");
      return;
    }
    if (error == ENOENT) {
      // A name with a slash is taken as a path and not searched for, so PATH is mentioned only for
      // a bare name.
      const bool searched = words[0].find('/') == std::string::npos;
      lines.Fail(item,
                 Quoted(words[0]) + " is not found" +
                     (searched ? " in PATH (" + path + ")" : Text()),
                 "install it, or name it by its path in TAVELO_NOTIFY");
      return;
    }
    // Reading is granted along with running, because a script must also be read by its
    // interpreter.
    lines.Fail(item, path + " may not be run by " + user() + " (" + Why(error) + ")",
               "chmod a+rx " + ShellWord(path));
  }

  // The newest message text there is (the highest number), else the base:
  // what a read lease is tried on.
  Text LeaseTarget() {
    std::vector<std::string> names;
    Text newest;
    // Below every number, so that a file named 0 can be chosen too.
    double highest = -1;
    if (h().files.Match("*", &names) == Fault::kNone) {
      for (const std::string& n : names) {
        // Only names of one to nine digits pass, so stod below cannot throw and a double holds the
        // value exactly.
        if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) {
          continue;
        }
        const double value = std::stod(n);
        // Compared as numbers, since as text "9" would come after "10". For equal values, as with
        // 7 and 007, the first one listed stays.
        if (value > highest) {
          highest = value;
          newest = n;
        }
      }
    }
    return newest.empty() ? Text(bbsfiles::kBaseFileName) : newest;
  }

  void ReadLease() {
    const Text item = "read lease";
    Fault f = Fault::kNone;
    const AccessCheck c = Access(LeaseTarget(), &f);
    // A negative lease value, like a fault or a missing file, ends the item without a line.
    if (f != Fault::kNone || !c.exists || c.lease < 0) return;  // told by the other items
    if (c.lease == 0) {
      lines.Ok(item, "a message text the BBS is still writing is seen (tried on " + c.path + ")");
      return;
    }
    const Text cut = ": a message text the BBS writes without a lock could be reported cut short";
    // These codes refuse the user, and a capability or another user mends that. Any other code is
    // put down to the file system, where neither would help, so that warning has no mend.
    if (c.lease == EACCES || c.lease == EPERM) {
      lines.Warn(item,
                 "a read lease on " + c.path + " is refused to " + Who(c) +
                     ", who neither owns it (" + c.file.user + " does) nor has CAP_LEASE" + cut,
                 "give it CAP_LEASE (AmbientCapabilities=CAP_LEASE, as tavelo@.service does), or "
                 "run it as " +
                     c.file.user);
      return;
    }
    lines.Warn(item, "the file system of " + c.path + " gives no read lease (" + Why(c.lease) +
                         ")" + cut);
  }

  void BoardWatch() {
    const int seconds = m.settings.realtimeSeconds;
    // Without a change cycle no watch is needed, so the item is left out of the count.
    if (seconds <= 0 || o().singleCycle) return;
    const Text item = "board watch";
    host::BoardWatch watch;
    const Fault f = h().board.WatchBoard(".", &watch);
    // The watch was wanted only to see whether it can be had. It is ended at once, and only if it
    // was set up.
    if (f == Fault::kNone) h().board.EndBoardWatch(watch);
    // An empty line means that nothing has to be polled. Otherwise the monitor's own words for
    // polling are used, less their prefix.
    const Text line = BoardChanges::PollingLine(directory, watch, f, seconds);
    if (line.empty()) {
      lines.Ok(item, "every change of the board is seen at once" +
                         (watch.fileSystem.empty() ? Text() : " (" + watch.fileSystem + ")"));
      return;
    }
    lines.Warn(
        item, WithoutPrefix(line, "tavelo: "),
        f == Fault::kTooManyFiles
            ? Text("sysctl fs.inotify.max_user_instances=512 fs.inotify.max_user_watches=65536")
            : Text());
  }

  // ---- The web console ----
  void WebFile(const Text& what, const Text& name, bool* ok) {
    // An empty name is a file that was not asked for. Once `*ok` is false the next file is passed
    // over, so a bad certificate and a bad key together still give one line.
    if (name.empty() || !*ok) return;
    Fault f = Fault::kNone;
    const AccessCheck c = Access(name, &f);
    if (f != Fault::kNone || !c.exists) {
      *ok = false;
      lines.Fail("web console", "the " + what + " " + Quoted(name) + " is not there");
      return;
    }
    if (c.read != 0) {
      *ok = false;
      // The mend changes the owner and does not widen the permissions, which for a key would let
      // others read it.
      lines.Fail("web console",
                 "the " + what + " " + c.path + " cannot be read by " + Who(c) + " (" +
                     Why(c.read) + ")",
                 "chown " + Who(c) + " " + ShellWord(c.path));
    }
  }

  void WebConsole() {
    if (!env.web) return;
    const Text item = "web console";
    if (!env.webProblem.empty()) {
      lines.Fail(item, env.webProblem);
      return;
    }
    bool ok = true;
    WebFile("certificate", env.webCertificate, &ok);
    WebFile("key", env.webKey, &ok);
    if (!ok) return;
    const Text token = env.webTokenFile.empty() ? Text(kKeyFileName) : env.webTokenFile;
    Fault f = Fault::kNone;
    const AccessCheck c = Access(token, &f);
    const Text path = c.path.empty() ? token : c.path;
    // A token file that was named must be there already. The default one may be missing, as the
    // first start makes it; then only the directory's readiness for a new file is tested.
    if (f != Fault::kNone || (!c.exists && !env.webTokenFile.empty())) {
      lines.Fail(item, "the token file " + Quoted(token) + " is not there",
                 "write a token of 32 or more visible characters into it, for " + Who(c) +
                     " alone to read (chmod 600)");
      return;
    }
    if (!c.exists) {
      if (c.create != 0) {
        lines.Fail(item,
                   path + " cannot be made for the token: " + c.directory +
                       " takes no new file from " + Who(c) + " (" + Why(c.create) + ")",
                   WriteMend(c, c.create, true, "wx"));
        return;
      }
    } else if (c.read != 0) {
      lines.Fail(item,
                 "the token file " + path + " cannot be read by " + Who(c) + " (" + Why(c.read) +
                     ")",
                 "chown " + Who(c) + " " + ShellWord(path) + " && chmod 600 " + ShellWord(path));
      return;
    } else if ((c.file.mode & 077) != 0) {
      lines.Fail(item,
                 "the token file " + path +
                     " may be read or written by its group or by others, and the token "
                     "gives every right of the web console",
                 "chmod 600 " + ShellWord(path));
      return;
    } else if (c.file.user != Who(c) && c.file.user != "root" && !c.process.root) {
      lines.Fail(item, "the token file " + path + " belongs to " + c.file.user,
                 "chown " + Who(c) + " " + ShellWord(path));
      return;
    }
    // Says either where the token is or that it will be made, following the same `exists` that
    // chose the branch above.
    lines.Ok(item, "listens on " + env.webAddress +
                       (env.webCertificate.empty() ? Text() : Text(" with TLS")) + ", the token " +
                       (c.exists ? "in " + path : path + " made at the first start"));
  }
};

}  // namespace

// True only if the first word is exactly --check; `rest` then gets what follows, without its
// leading spaces. On false `rest` is left untouched.
bool CheckRequest(const std::string& commandTail, std::string* rest) {
  std::size_t first = 0;
  while (first < commandTail.size() && commandTail[first] == ' ') ++first;
  const std::string line = commandTail.substr(first);
  const std::size_t word = sizeof kCheck - 1;
  // The character after the word must be a space or the end: "--check /S" gives "/S", "--check"
  // alone gives an empty rest, and "--checked" is refused at its "e".
  if (line.compare(0, word, kCheck) != 0 || (line.size() > word && line[word] != ' ')) return false;
  std::size_t from = word;
  while (from < line.size() && line[from] == ' ') ++from;
  *rest = line.substr(from);
  return true;
}

int SelfCheck(Monitor& m, const Text& commandTail, const CheckEnvironment& environment) {
  // Replaces the options the monitor came with, before anything reads them: the items judge the
  // command line given here.
  m.options = ReadOptions(commandTail);
  Lines lines(m.host.terminal);
  Check check{m, commandTail, environment, lines, m.host.files.AbsolutePath("."), {}, {}};
  host::AccessCheck state;
  // The fault is not looked at, as StateFile tells it later. This call is made for the process's
  // identity and the directory's group, which User and the refusals below need before they run.
  m.host.board.CheckAccess(kStateFileName, &state);
  check.process = state.process;
  check.directoryGroup = state.directoryOwnership.group;

  // The lines appear in this order. CommandLine to User use only what is already known;
  // DirectoryLock is the first to try anything on the board.
  check.CommandLine();
  check.SettingsItem();
  check.Charset();
  check.User();
  check.DirectoryLock();
  check.MessageBase();
  check.StateFile();
  check.Report();
  check.NotificationCommand();
  check.ReadLease();
  check.BoardWatch();
  check.WebConsole();
  // Must stay last, for it prints the totals of the items above and turns them into the exit
  // status.
  return lines.End();
}

}  // namespace tavelo::core
