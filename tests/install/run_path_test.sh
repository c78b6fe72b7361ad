#!/usr/bin/env bash
# No run path of the given programs and libraries has an empty or relative
# entry: the loader searches those in the current directory, so a library
# planted where a program is started from would be loaded into it.
#   run_path_test.sh FILE...
set -euo pipefail
status=0
for file in "$@"; do
  entries=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  [[ -z $entries ]] && continue
  IFS=: read -r -a parts <<<"$entries:"
  for part in "${parts[@]}"; do
    if [[ $part != /* && $part != '$ORIGIN'* ]]; then
      echo "run path test: $file: run path [$entries] has the entry \"$part\" (the current directory)" >&2
      status=1
      break
    fi
  done
done
exit $status
