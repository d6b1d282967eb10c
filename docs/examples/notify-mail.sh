#!/bin/sh
# TAVELO_NOTIFY example: mails the report block of each new message through
# sendmail -t -oi. Set TAVELO_MAIL_TO to the address it goes to:
#   TAVELO_MAIL_TO=sysop@example.org TAVELO_NOTIFY="sh /path/to/notify-mail.sh" tavelo ...
# The message's fields carry no line ends (the monitor leaves every control
# out), so a subject cannot add a header; one that is not plain ASCII (the
# fields come as UTF-8) is written as encoded words (RFC 2047). The report
# block comes on standard input, as UTF-8 with LF line ends; -oi keeps a
# line of a lone "." in it, which would otherwise end the mail there.
set -eu
to=${TAVELO_MAIL_TO:?set TAVELO_MAIL_TO to the address to mail}
subject="[tavelo] message $TAVELO_MSG_NUMBER from $TAVELO_MSG_FROM: $TAVELO_MSG_SUBJECT"

# The subject header. Printable ASCII goes as it is; anything else as
# encoded words of at most 39 bytes of UTF-8 each, cut between characters
# (never inside one), one word to a line, so that no line passes 76
# characters.
subject_header() {
  if ! printf '%s\n' "$1" | LC_ALL=C grep -q '[^ -~]'; then
    printf 'Subject: %s\n' "$1"
    return
  fi
  lead='Subject:'
  printf '%s\n' "$1" | LC_ALL=C awk '
    BEGIN { first = sprintf("%c", 128); last = sprintf("%c", 191) }
    {
      piece = ""
      for (i = 1; i <= length($0); i++) {
        c = substr($0, i, 1)
        # A byte that starts a character (no continuation byte 80h-BFh)
        # may end the piece: a character takes at most 4 bytes.
        if ((c < first || c > last) && length(piece) > 35) {
          print piece
          piece = ""
        }
        piece = piece c
      }
      if (piece != "") print piece
    }' | while IFS= read -r piece; do
    printf '%s =?UTF-8?B?%s?=\n' "$lead" "$(printf '%s' "$piece" | base64 | tr -d '\n')"
    lead=''
  done
}

{
  printf 'To: %s\n' "$to"
  subject_header "$subject"
  printf 'MIME-Version: 1.0\n'
  printf 'Content-Type: text/plain; charset=UTF-8\n'
  printf 'Content-Transfer-Encoding: 8bit\n'
  printf '\n'
  cat
} | sendmail -t -oi
