#!/bin/sh
# TAVELO_NOTIFY example: mails the report block of each new message through
# sendmail -t. Set TAVELO_MAIL_TO to the address it goes to:
#   TAVELO_MAIL_TO=sysop@example.org TAVELO_NOTIFY="sh /path/to/notify-mail.sh" tavelo ...
# The message's fields carry no line ends (the monitor leaves every control
# out), so a subject cannot add a header; the report block comes on
# standard input, as UTF-8 with LF line ends.
set -eu
to=${TAVELO_MAIL_TO:?set TAVELO_MAIL_TO to the address to mail}
{
  printf 'To: %s\n' "$to"
  printf 'Subject: [tavelo] message %s from %s: %s\n' \
    "$TAVELO_MSG_NUMBER" "$TAVELO_MSG_FROM" "$TAVELO_MSG_SUBJECT"
  printf 'MIME-Version: 1.0\n'
  printf 'Content-Type: text/plain; charset=UTF-8\n'
  printf 'Content-Transfer-Encoding: 8bit\n'
  printf '\n'
  cat
} | sendmail -t
