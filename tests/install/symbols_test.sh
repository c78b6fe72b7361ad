#!/usr/bin/env bash
# libvorn.so.2 exports exactly the public API: the names of the list, which
# are the functions the public header declares. An accidental export (a
# layer function, a standard-library instantiation) or a missing one fails.
#   symbols_test.sh LIBRARY LIST HEADER...
set -euo pipefail
library=$1 list=$2
shift 2
headers=("$@")
fail=0

exported=$(nm -D --defined-only "$library" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort)
expected=$(sort "$list")
if [[ "$exported" != "$expected" ]]; then
  echo "exported names differ from $list (< exported, > list):"
  diff <(echo "$exported") <(echo "$expected") || true
  fail=1
fi

# Every function of the headers is on the list, and nothing else is.
declared=$(sed -n 's/^VORN_API [^(]*[ *]\(vorn_[a-z0-9_]*\)(.*/\1/p' "${headers[@]}" | sort -u)
if [[ "$declared" != "$expected" ]]; then
  echo "functions of ${headers[*]} differ from $list (< headers, > list):"
  diff <(echo "$declared") <(echo "$expected") || true
  fail=1
fi

# Only the library's version node and the C names: no C++ name leaks.
if nm -D --defined-only "$library" | awk '{print $3}' | grep '^_Z' >/dev/null; then
  echo "C++ names exported:"
  nm -D --defined-only "$library" | awk '{print $3}' | grep '^_Z' | head
  fail=1
fi
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [[ "$soname" != "libvorn.so.2" ]]; then
  echo "soname is '$soname', not libvorn.so.2"
  fail=1
fi
[[ $fail -eq 0 ]] && echo "libvorn.so.2 exports the $(echo "$expected" | wc -l) functions of the public API"
exit $fail
