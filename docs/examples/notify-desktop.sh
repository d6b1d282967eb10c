#!/bin/sh
# TAVELO_NOTIFY example: a desktop note through notify-send. The monitor
# must run in the desktop's session (DISPLAY or WAYLAND_DISPLAY, and
# DBUS_SESSION_BUS_ADDRESS, in its environment):
#   TAVELO_NOTIFY="sh /path/to/notify-desktop.sh" tavelo ...
# The note's body is read as markup: &, < and > are written as entities, so
# that a subject shows as it is.
set -eu
escape() {
  printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'
}
title="Message $TAVELO_MSG_NUMBER from $TAVELO_MSG_FROM"
body=$(escape "$TAVELO_MSG_SUBJECT")
[ "$TAVELO_MSG_HELD" = 1 ] && body="$body (held)"
exec notify-send --app-name=tavelo -- "$title" "$body"
