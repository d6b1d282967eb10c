// The usage and version texts. The monitor's own options are found by a
// substring search anywhere on the command line, so a new marker would
// change what existing command lines mean. Only "?" is safe: a report name
// cannot hold it (a "?" in a name given to an open is a malformed name).
// "/?" counts only before "/O:" (in any case), whose value is the rest of
// the line: in a cron line's report name (/O:LOGS/?X) it makes the run fail
// at the open, where the usage would end it with status 0 and no report. The
// GNU forms "--help" and "--version" are taken only as the whole command
// line, where no monitor option can stand, and so are their short forms
// "-h" and "-V" (a report name needs "/O:", so neither can be one).
//
// The version line gives the package's version, TAVELO_VERSION, which the
// build takes from the project's version; the banner after it is the
// program's own text, whose release number never changes with it.
#include "core/usage.h"

#include "core/monitor.h"
#include "textio/text.h"

namespace tavelo::core {

namespace {

constexpr char kUsage[] =
    "Usage: tavelo [/F] [/H | /H2] [/M:mm] [/PH] [/S] [/O:name]\n"
    "       tavelo --check [options of the run]\n"
    "       tavelo /?   |   tavelo -h, --help   |   tavelo -V, --version\n"
    "\n"
    "Real-time message monitor for a packet-radio BBS. Run it in the BBS\n"
    "directory: each new message in mail.mb is shown on the console and\n"
    "reported on the printer (LPT1) or appended to a log file.\n"
    "\n"
    "--check, as the first word, runs no monitor: it tests, with the same\n"
    "options and settings, everything that run needs and changes nothing; one\n"
    "line per item, ok, warn or FAIL, with the command that mends it.\n"
    "\n"
    "Options (found anywhere on the command line, in any case):\n"
    "  /F       end each report with a form feed, not a dashed separator\n"
    "  /H       print every routing line (R:) of a message\n"
    "  /H2      print the first and last routing line of the first run\n"
    "  /M:mm    run the hourly cycle at minute mm (two digits, default 00)\n"
    "  /PH      report only held messages on the printer or log file\n"
    "  /S       run one silent cycle and end (for cron and batch jobs)\n"
    "  /O:name  append the reports to the file name instead of LPT1;\n"
    "           takes the rest of the command line, so it comes last\n"
    "  Options are found as plain substrings: a path like /home/sysop/log\n"
    "  also sets /H and /S. Use a relative name or write it with '\\'.\n"
    "\n"
    "Keys while waiting:\n"
    "  Ctrl-F  force a cycle now       Ctrl-I  (Tab) hold counter plus 1\n"
    "  Ctrl-E  end the program         Ctrl-H  (Backspace) release held\n"
    "  Ctrl-V  view the log file       Ctrl-K  clear the log file\n"
    "          (Ctrl-V and Ctrl-K only with /O:)\n"
    "\n"
    "Files, in the current directory (names match in any case):\n"
    "  TAVELO.dat  number of the last reported message; must exist\n"
    "  mail.mb     the BBS's message base; changed only by Ctrl-I, Ctrl-H\n"
    "  1234 ...    message text files, named by message number\n"
    "\n"
    "Settings, in the environment:\n"
    "  TZ               the clock of the stamps (TZ=UTC: true UTC)\n"
    "  TAVELO_LPT1      the printer of LPT1: a device or FIFO, or cups:QUEUE\n"
    "                   (text), cups-raw:QUEUE (the bytes); unset: /dev/usb/lp0,\n"
    "                   else /dev/lp0\n"
    "  TAVELO_LPT2, TAVELO_LPT3  the same for /O:LPT2 and /O:LPT3 (/dev/lp1, lp2)\n"
    "  TAVELO_CHARSET   the board's character set, by any name iconv knows, in\n"
    "                   any case: UTF-8 or a set of one byte a character (CP437,\n"
    "                   the default, CP850, CP866, ISO-8859-1, ...)\n"
    "  LANG, LC_ALL, LC_CTYPE  the terminal's character set\n"
    "  TAVELO_REALTIME=S  a change cycle S seconds after the board changes\n"
    "                   (1-60; 0 or unset: the hourly and forced cycles only)\n"
    "  TAVELO_KEYS=none no keyboard: a service, ended by SIGTERM\n"
    "  TAVELO_NOTIFY    a command run for each reported message (a program and\n"
    "                   its arguments, no shell; the fields in TAVELO_MSG_*)\n"
    "  TAVELO_WEB       the web console (not with /S): HOST:PORT on a loopback\n"
    "                   address (127.0.0.1:8787, [::1]:8787), unix:PATH, or\n"
    "                   systemd (the socket of tavelo-web@.socket); unset: none\n"
    "  TAVELO_WEB_CERT, TAVELO_WEB_KEY  a certificate and its key (PEM): TLS,\n"
    "                   which any other address needs\n"
    "  TAVELO_WEB_TOKEN_FILE  the file of its token; unset: TAVELO.key, made\n"
    "                   at the first start (mode 0600)\n"
    "  TAVELO_WEB_ORIGIN  the address browsers use, behind a reverse proxy\n"
    "                   (https://bbs.example.org)\n"
    "\n"
    "Exit status:\n"
    "  0   a normal end: Ctrl-E, the end of a one-shot cycle, the end of\n"
    "      redirected input, the usage, the version, --check with no item failing\n"
    "  1   TAVELO.dat missing, empty or unreadable; mail.mb never found; a\n"
    "      setting refused; another monitor in the directory; a web console\n"
    "      that cannot start; any other error that ends the program, and a\n"
    "      fatal error note; --check: an item fails\n"
    "  75  one-shot mode: the cycle was given up over a busy state or the\n"
    "      printer, or a notification command lacked memory; the next run\n"
    "      tries again (EX_TEMPFAIL)\n";

}  // namespace

std::optional<std::string> UsageRequest(const std::string& commandTail) {
  const std::size_t report = textio::UpperCase(commandTail).find("/O:");
  const std::size_t asked = commandTail.find("/?");
  if ((asked != std::string::npos && asked < report) || commandTail == "--help" ||
      commandTail == "-h") {
    return std::string(kUsage);
  }
  if (commandTail == "--version" || commandTail == "-V") {
    return std::string("tavelo " TAVELO_VERSION "\n") + kBanner + "\n";
  }
  return std::nullopt;
}

}  // namespace tavelo::core
