#!/bin/sh
# Runs the command given in a network namespace of its own, with only its loopback up, where that
# can be made (as root): the shell's tests use the fixed ports 7340 and 7333, which then meet
# nothing else on the machine. Elsewhere the command runs as it is.
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' in_netns "$@"
fi
exec "$@"
