#!/usr/bin/env bash
# "Translate Export" and "Translate Import" as whole server jobs on
# GeoTopo-komprimiert.pdf (117 pages) and on four joined copies of it (468
# pages, exported in chunks of 200, 200 and 68 pages). No installed peer
# writes translation files, so each job is timed against its own one-copy
# run: the four-copy time over the one-copy time is printed for the export
# and for the import (linear: at most 4.4). The import puts back the
# exported file with the letters of every word reversed, into the document
# the export tagged. Best of ROUNDS=3 each.
# Checks: the four-copy file passes xmllint and holds one start and one end
# section, the progress lines (standard error: no progress file, whose size
# is capped) name each page 1..468 once, qpdf --check of the
# imported document. Each check line ends "ok" or "FAILED"; exit status 1
# when one failed. Build first with ./scripts/build.sh release (SERVER=...
# runs another build of the server, e.g. build/test/bin/zadevodediz).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
server="${SERVER:-$root/build/release/bin/zadevodediz}"
PDFBENCH="${PDFBENCH:-$server}"
export PDFBENCH
source "$root/bench/pdf_bench_lib.sh"
need_tools 77 qpdf xmllint
rounds="${ROUNDS:-3}"
server_folder

geo="$corpus/GeoTopo-komprimiert.pdf"
qpdf --empty --pages "$geo" "$geo" "$geo" "$geo" -- "$work/geo4.pdf"
cp "$geo" "$work/geo1.pdf"

# job NAME INPUT OUTPUT COMMAND: the job file of one command.
job() {
  cat >"$work/run/$1.xml" <<XML
<ZadevOdediz><Input><File>$2</File></Input><Output><File>$3</File></Output>
<Commands>$4</Commands></ZadevOdediz>
XML
}
run_job() { (cd "$work/run" && "$server" -c server.cfg -d "$1.xml" -l "$1.result.xml"); }
export -f run_job

for n in 1 4; do
  job "export$n" "$work/geo$n.pdf" "$work/tagged$n.pdf" \
    "<Command Name=\"Translate Export\"><File>$work/source$n.xml</File></Command>"
  job "import$n" "$work/tagged$n.pdf" "$work/translated$n.pdf" \
    "<Command Name=\"Translate Import\"><File>$work/target$n.xml</File><IgnoreFlightCheck/></Command>"
done

# The translator's work: the letters of each word outside the tags reversed.
reverse_words() {
  python3 - "$1" "$2" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
at = text.find("<DOC>")
def turn(m):
    return re.sub(r"&[#\w]+;|[^\s&;]+", lambda w: w.group(0) if w.group(0).startswith("&") else w.group(0)[::-1], m.group(0))
body = re.sub(r"(?<=>)[^<]+", turn, text[at:])
open(sys.argv[2], "w", encoding="utf-8").write(text[:at] + body)
PY
}

for n in 1 4; do
  run_job "export$n" >/dev/null 2>"$work/export$n.progress" || true
  grep -q "<Status>OK</Status>" "$work/run/export$n.result.xml" ||
    { echo "export of $n copies failed" >&2; cat "$work/run/export$n.result.xml" >&2; exit 1; }
  reverse_words "$work/source$n.xml" "$work/target$n.xml"
done

xmllint --noout "$work/source4.xml" && echo "xmllint of the 468-page file ok" ||
  { echo "xmllint of the 468-page file FAILED"; failed=1; }
starts=$(grep -c "<DOC>" "$work/source4.xml" || true)
ends=$(grep -c "</DOC>" "$work/source4.xml" || true)
verdict "$starts == 1 && $ends == 1" "one start ($starts) and one end ($ends) section"
once=$(python3 - "$work/export4.progress" <<'PY'
import re, sys
pages = re.findall(r"Exporting page (\d+)$", open(sys.argv[1]).read(), re.M)
print(1 if pages == [str(n) for n in range(1, 469)] else 0)
PY
)
verdict "$once == 1" "\"Exporting page N\" once for each N of 1..468 in order"

run_job import4 >/dev/null 2>&1 || true
grep -q "<Status>OK</Status>" "$work/run/import4.result.xml" &&
  echo "import of 4 copies ok" || { echo "import of 4 copies FAILED"; failed=1; }
qpdf --check "$work/translated4.pdf" >/dev/null 2>&1 && echo "qpdf --check of the import ok" ||
  { echo "qpdf --check of the import FAILED"; failed=1; }

# The least wall time of `rounds` runs of the job.
best() {
  for _ in $(seq "$rounds"); do timed run_job "$1"; echo; done | sort -g | head -1
}
for step in export import; do
  one=$(best "${step}1")
  four=$(best "${step}4")
  awk -v s="$step" -v o="$one" -v f="$four" \
    'BEGIN { printf "Translate %-6s  117 pages %8.3f s   468 pages %8.3f s   ratio %.2f\n", s, o, f, f / o }'
  verdict "$four <= 4.4 * $one" "$step of four copies within 4.4 times one"
done
exit "$failed"
