#!/bin/sh
# Asks the file server for its index every $EVERY seconds and writes one line about it. Its working
# directory is the service's data directory, where Corvane keeps stdout.log and stderr.log.
set -u
while :; do
  if curl -fsS -o /dev/null --max-time 5 "$FILES_URL"; then
    echo "$(date -u +%H:%M:%S) file server answered at $FILES_URL"
  else
    echo "$(date -u +%H:%M:%S) file server did not answer at $FILES_URL" >&2
  fi
  sleep "${EVERY:-60}"
done
