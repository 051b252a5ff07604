#!/bin/sh
# A stand-in for `systemctl --user`, for the installer's end-to-end test: it keeps no manager of
# its own but runs a unit's ExecStart command in the background on start and ends it on stop.
# The unit directory is $XDG_CONFIG_HOME/systemd/user; the pid file and the command's output go to
# $FAKE_SYSTEMD_STATE. Each call is appended to $FAKE_SYSTEMD_STATE/calls.log. It reads ExecStart
# as the shell reads words, which matches systemd for plain and double-quoted words without $ or %.
# The verbs named by $FAKE_SYSTEMCTL_FAIL (separated by spaces) fail as a manager that refuses them:
# "Failed to {verb} unit: Access denied" on standard error, status 1. `show` gives the command's
# pid as MainPID while it runs (0 otherwise), as systemd gives the unit's main process. `kill`
# sends its --signal to that process alone (as --kill-whom=main does), and fails when none runs.
set -u
state="${FAKE_SYSTEMD_STATE:?}"
units="${XDG_CONFIG_HOME:?}/systemd/user"
echo "systemctl $*" >> "$state/calls.log"
[ "${1:-}" = --user ] || { echo "this fake knows only --user" >&2; exit 1; }
shift
command="$1"
shift
unit=""
for word in "$@"; do unit="$word"; done
pidfile="$state/$unit.pid"
case " ${FAKE_SYSTEMCTL_FAIL:-} " in
  *" $command "*)
    echo "Failed to $command unit: Access denied" >&2
    exit 1
    ;;
esac

# A process that is gone or a zombie counts as ended.
alive() { [ -d "/proc/$1" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
running() { [ -f "$pidfile" ] && alive "$(cat "$pidfile")"; }

case "$command" in
  daemon-reload|enable) ;;
  start)
    running && exit 0
    [ -f "$units/$unit" ] || { echo "Unit $unit not found." >&2; exit 5; }
    line=$(sed -n 's/^ExecStart=//p' "$units/$unit")
    eval "set -- $line"
    "$@" >> "$state/$unit.log" 2>&1 < /dev/null &
    echo $! > "$pidfile"
    ;;
  stop|disable)
    if running; then
      pid=$(cat "$pidfile")
      kill -TERM "$pid"
      tries=0
      while alive "$pid" && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
      alive "$pid" && kill -KILL "$pid"
    fi
    rm -f "$pidfile"
    ;;
  kill)
    signal=""
    for word in "$@"; do case "$word" in --signal=*) signal="${word#--signal=}" ;; esac; done
    running || { echo "Failed to kill unit $unit: No main process to kill" >&2; exit 1; }
    kill -s "${signal#SIG}" "$(cat "$pidfile")"
    ;;
  show)
    if [ -f "$units/$unit" ]; then echo LoadState=loaded; else echo LoadState=not-found; fi
    if running; then
      printf 'ActiveState=active\nSubState=running\nMainPID=%s\n' "$(cat "$pidfile")"
    else
      printf 'ActiveState=inactive\nSubState=dead\nMainPID=0\n'
    fi
    ;;
  *) echo "Unknown command verb $command." >&2; exit 1 ;;
esac
exit 0
