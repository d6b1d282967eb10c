#!/bin/sh
# TAVELO_NOTIFY example: one line in the system log (the journal) for each
# new message, tagged "tavelo":
#   TAVELO_NOTIFY="sh /path/to/notify-journal.sh" tavelo ...
# and then: journalctl -t tavelo
set -eu
held=
[ "$TAVELO_MSG_HELD" = 1 ] && held=" (held)"
exec logger -t tavelo -- "message $TAVELO_MSG_NUMBER$held to $TAVELO_MSG_TO" \
  "from $TAVELO_MSG_FROM@$TAVELO_MSG_AT: $TAVELO_MSG_SUBJECT"
