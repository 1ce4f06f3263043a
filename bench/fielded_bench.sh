#!/usr/bin/env bash
# "Replace Fielded Text" as a whole server job: a letter page "Dear [name]
# from [city]." whose two tokens are text fields ("pdfbench field"), copied
# 100 and 200 times into one file with qpdf (the fields' styles kept), each
# copy's fields filled with "Ann" and "Leeds". No installed program fills
# text fields, so the peer is the job itself on the smaller file: the larger
# one may take at most 2.2 times the time. qpdf copying each file is timed
# beside it for scale. Time: the best of ROUNDS (default 3). Build first
# with ./scripts/build.sh release (SERVER=... runs another build).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/pdf_bench_lib.sh"
need_tools 77 qpdf pdftotext
rounds="${ROUNDS:-3}"
server_folder

python3 - "$work/plain.pdf" "$root/bench" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from pdfmake import classic_pdf
content = b"BT /F1 12 Tf 72 700 Td (Dear [name] from [city].) Tj ET"
with open(sys.argv[1], "wb") as f:
    f.write(classic_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]))
PY
"$pdfbench" field "$work/plain.pdf" 1 "[name]" name "$work/one.pdf" >/dev/null
"$pdfbench" field "$work/one.pdf" 1 "[city]" city "$work/letter.pdf" >/dev/null

# copies N: $work/cN.pdf, N copies of the letter under its own catalogue.
copies() {
  local list=()
  for _ in $(seq "$1"); do list+=("$work/letter.pdf"); done
  qpdf "$work/letter.pdf" --pages "${list[@]}" -- "$work/c$1.pdf"
}
copies 100
copies 200

# measure N: the best wall time of the job filling $work/cN.pdf.
measure() {
  cat >"$work/run/job.xml" <<XML
<ZadevOdediz><Input><File>$work/c$1.pdf</File></Input><Output><File>$work/out-$1.pdf</File></Output>
<Commands><Command Name="Replace Fielded Text"><Token Start="[" End="]"/>
<Text Token="name">Ann</Text><Text Token="city">Leeds</Text></Command></Commands></ZadevOdediz>
XML
  local best="" t
  for _ in $(seq "$rounds"); do
    t=$(timed server_job "")
    grep -q "<Status>OK</Status>" "$work/run/result.xml" || { echo "the job on $1 failed" >&2; exit 1; }
    if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

t1=$(measure 100)
t2=$(measure 200)
peer() { qpdf "$1" "$work/peer.pdf"; }
export -f peer
q1=$(timed peer "$work/c100.pdf")
q2=$(timed peer "$work/c200.pdf")
awk -v t="$t1" -v q="$q1" \
  'BEGIN { printf "100 copies  job %8.3f s  %6.1f ms/page   qpdf copy %6.3f s\n", t, 10 * t, q }'
awk -v t="$t2" -v q="$q2" \
  'BEGIN { printf "200 copies  job %8.3f s  %6.1f ms/page   qpdf copy %6.3f s\n", t, 5 * t, q }'
awk -v a="$t1" -v b="$t2" 'BEGIN { printf "ratio       %.2fx (target at most 2.2)\n", b / a }'
n1=$(pdftotext "$work/out-100.pdf" - | grep -c "Dear Ann from Leeds\.")
n2=$(pdftotext "$work/out-200.pdf" - | grep -c "Dear Ann from Leeds\.")
verdict "$n1 == 100 && $n2 == 200" "every copy filled ($n1, $n2)"
verdict "$(qpdf --check "$work/out-200.pdf" >/dev/null 2>&1; echo $?) == 0" "qpdf --check"
verdict "$t2 <= 2.2 * $t1" "time grows linearly"
exit "$failed"
