#!/usr/bin/env bash
# Checks that the C++ files changed since a revision (by default the last commit's parent) follow
# .clang-format; prints each file that does not, with what clang-format would change. Format a file with
# `clang-format -i FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-HEAD^}
# A clone without the parent (a single commit, or a shallow clone) has nothing to compare with.
git rev-parse -q --verify "$base^{commit}" >/dev/null || { echo "check-format: no $base to compare with"; exit 0; }
mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$base" HEAD -- '*.cc' '*.h')
[ ${#files[@]} -eq 0 ] && exit 0
status=0
for f in "${files[@]}"; do
  if ! clang-format --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" -; then status=1; fi
done
[ $status -eq 0 ] || echo "check-format: the files above do not follow .clang-format (clang-format -i FILE)" >&2
exit $status
