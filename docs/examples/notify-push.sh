#!/bin/sh
# TAVELO_NOTIFY example: a push message to a phone, posted with curl to a
# URL of your own (an ntfy topic, a Gotify or other web hook that takes the
# message as the request's body). Set TAVELO_PUSH_URL to it:
#   TAVELO_PUSH_URL=https://ntfy.example.org/my-board \
#   TAVELO_NOTIFY="sh /path/to/notify-push.sh" tavelo ...
# The text goes on curl's standard input, never on its command line (where
# other users could read it), and the monitor ends curl after 30 seconds.
set -eu
url=${TAVELO_PUSH_URL:?set TAVELO_PUSH_URL to the URL to post to}
printf 'Message %s to %s from %s: %s\n' \
  "$TAVELO_MSG_NUMBER" "$TAVELO_MSG_TO" "$TAVELO_MSG_FROM" "$TAVELO_MSG_SUBJECT" |
  curl --silent --show-error --fail --max-time 20 --data-binary @- -- "$url"
