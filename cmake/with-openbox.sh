#!/bin/sh
# Runs a command on the current X display with the openbox window manager: started first
# and waited for (it names itself on the root window), ended after the command.
# Exit status: the command's.
set -u
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The limit only ends a start that hangs: on a busy machine openbox may take seconds.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 1200 ] || ! kill -0 "$wm" 2>/dev/null; then
    echo "openbox did not start" >&2
    kill "$wm" 2>/dev/null
    exit 1
  fi
  sleep 0.05
done
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$status"
