#!/usr/bin/env bash
# Checks which engine folders include which: every include of one dpd/
# subfolder's header from another must be a direction listed below. A new
# direction fails the check; add it here only when it points down (or goes
# through a registration instead).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# from -> to. The values, filters and file layer (syntax, filter, file)
# reaches up only through registrations made at start-up.
allowed="
syntax filter
syntax file
syntax doc
filter syntax
filter file
filter doc
file syntax
file filter
file doc
"

# Folders above the core may use the core and one another, but not the
# writer (only the document services and the writer itself use it).
for from in doc page content font text edit annot; do
  for to in syntax filter file doc page content font text edit annot; do
    [[ $from == "$to" ]] || allowed+="$from $to"$'\n'
  done
done
for to in syntax filter file doc page content font text edit annot; do
  allowed+="write $to"$'\n'
done
allowed+="doc write"$'\n'

bad=0
while IFS= read -r line; do
  file=${line%%:*}
  from=${file#dpd/}; from=${from%%/*}
  to=$(sed -E 's|.*#include "dpd/([a-z]+)/.*|\1|' <<<"$line")
  [[ $from == "$to" ]] && continue
  if ! grep -qx "$from $to" <<<"$allowed"; then
    echo "not allowed: $from -> $to  ($line)" >&2
    bad=1
  fi
done < <(cd "$root" && grep -rn --include='*.h' --include='*.cpp' '#include "dpd/[a-z]*/' dpd | sed -E 's|^([^:]+):[0-9]+:|\1:|')

if ((bad)); then
  echo "include directions: upward includes found" >&2
  exit 1
fi
echo "include directions: ok"
