#!/usr/bin/env bash
# Stories (and captions) on every corpus page: "pdfbench analyse" with
# "Article Sorting" and "Captions" (FEATURES overrides the feature word);
# every page result 0 within 2 s (LIMIT_MS), no galley in two stories, every
# story's box holding its galleys, every caption near its picture
# (stories_check.py). Build first with ./scripts/build.sh release.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
check="$(dirname "${BASH_SOURCE[0]}")/stories_check.py"
features="${FEATURES:-740431}"
limit="${LIMIT_MS:-2000}"
for f in "$corpus"/*.pdf; do
  name=$(basename "$f")
  [[ $name == unreadablemetadata.pdf ]] && continue
  opts=()
  [[ $name == libreoffice-writer-password.pdf ]] && opts=(--password openpassword)
  "$pdfbench" analyse "${opts[@]}" --features "$features" "$f" >"$work/out.txt" 2>/dev/null || true
  python3 "$check" "$limit" "$work/out.txt" "$name" || failed=1
done
exit "$failed"
