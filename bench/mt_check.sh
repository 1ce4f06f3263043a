#!/usr/bin/env bash
# Machine translation end to end against the stub service (bench/mt_stub.py,
# HTTPS on 127.0.0.1 with a throw-away CA trusted through CURL_CA_BUNDLE):
# 002-trivial is exported with the shipped template, translated with
# "pdfbench mt translate" by the stub that reverses every word's letters,
# and the target imported. The target passes xmllint --noout; pdftotext -raw
# of the result holds at least 98 % of the reversed words in order; the
# language list comes sorted by name without Klingon; the key is in no
# output and no file the runs wrote. Exits 1 when any of these misses.
source "$(dirname "${BASH_SOURCE[0]}")/translate_lib.sh"
fail() {
  echo "$1 FAILED $2"
  status=1
}
key="mt-key-$RANDOM$RANDOM-not-for-output"
keydir="$(mktemp -d)"
stub=0
trap 'if ((stub > 0)); then kill "$stub"; wait "$stub" 2>/dev/null || true; fi; rm -rf "$work" "$keydir"' EXIT
printf '%s\n' "$key" >"$keydir/key.txt"

# The CA and the stub's certificate for 127.0.0.1.
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -days 2 -subj "/CN=Test CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req "${ec[@]}" -subj "/CN=127.0.0.1" -keyout "$work/srv.key" -out "$work/srv.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$work/ext.cnf"
openssl x509 -req -days 2 -in "$work/srv.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -extfile "$work/ext.cnf" -out "$work/srv.pem" 2>/dev/null
export CURL_CA_BUNDLE="$work/ca.pem"

python3 "$here/mt_stub.py" "$work/srv.pem" "$work/srv.key" "$work/requests.log" "$keydir/key.txt" \
  >"$work/port" 2>"$work/stub.err" &
stub=$!
for _ in $(seq 100); do
  [[ -s $work/port ]] && break
  sleep 0.1
done
port=$(head -1 "$work/port")
[[ -n $port ]] || { echo "stub did not start: $(head -c 300 "$work/stub.err")"; exit 1; }

f="$corpus/002-trivial-libre-office-writer.pdf"
"$pdfbench" translate-export --ligatures "$f" "$template" "$work/t.xml" "$work/tagged.pdf" >"$work/export.out"
if "$pdfbench" mt translate --host "127.0.0.1:$port/reverse/" --key-file "$keydir/key.txt" --to de \
  "$work/t.xml" "$work/target.xml" >"$work/mt.out" 2>"$work/mt.err"; then
  echo "mt translate: $(cat "$work/mt.out")"
else
  fail "mt translate" "$(head -c 300 "$work/mt.err")"
fi
xmllint --noout "$work/target.xml" 2>"$work/xmllint.err" || fail "xmllint" "$(head -c 300 "$work/xmllint.err")"
if "$pdfbench" translate-import "$work/tagged.pdf" "$template" "$work/target.xml" "$work/out.pdf" \
  >"$work/import.out" 2>"$work/import.err"; then
  pdftotext -raw "$work/out.pdf" "$work/out.txt"
  # The words of the export with their letters reversed as the stub
  # reverses them, in order, against the words of the result.
  share=$(python3 - "$work/t.xml" "$work/out.txt" <<'PY'
import difflib, html, re, sys, unicodedata
t = open(sys.argv[1], encoding="utf-8").read()
t = "\n".join(l for l in t.splitlines() if l.startswith("<p "))
t = re.sub(r">([^<]+)<", lambda m: ">" + re.sub(r"&[#\w]+;|[^\s&;]+",
           lambda w: w.group(0) if w.group(0).startswith("&") else w.group(0)[::-1], m.group(1)) + "<", t)
t = html.unescape(re.sub(r"<[^>]*>", " ", t))
def words(s):
    s = unicodedata.normalize("NFKC", s)
    s = re.sub(r"(\S)-\n(?=\S)", r"\1", s)
    return re.findall(r"\w+", s)
a, b = words(t), words(open(sys.argv[2], encoding="utf-8", errors="replace").read())
m = difflib.SequenceMatcher(None, a, b, autojunk=False)
print("%.3f %d" % (100.0 * sum(x.size for x in m.get_matching_blocks()) / max(len(a), 1), len(a)))
PY
)
  awk -v s="${share% *}" 'BEGIN { exit !(s >= 98) }' || fail "reversed words" "$share"
  echo "reversed words ${share% *} % of ${share#* }; $(cat "$work/import.out")"
else
  fail "import" "$(head -c 300 "$work/import.err")"
fi

# The language list: sorted by name, Klingon left out.
"$pdfbench" mt languages --host "127.0.0.1:$port/x/" --key-file "$keydir/key.txt" \
  >"$work/langs.out" 2>"$work/langs.err" || fail "mt languages" "$(head -c 300 "$work/langs.err")"
names=$(cut -f3 "$work/langs.out" | tr '\n' '|')
[[ $names == "A name far longer than thirty|Afrikaans|Arabic|German|" ]] || fail "mt languages" "names $names"
grep -qi klingon "$work/langs.out" && fail "mt languages" "Klingon listed"
echo "languages: $(wc -l <"$work/langs.out")"

# The key went out in every request and stayed out of everything written.
grep -q "^KEY bad" "$work/requests.log" && fail "key" "a request without the key"
[[ $(grep -c "^KEY ok" "$work/requests.log") -ge 2 ]] || fail "key" "requests: $(grep -c '^REQ' "$work/requests.log")"
if grep -rlF -- "$key" "$work" >"$work/holding" 2>/dev/null; then
  fail "key" "found in $(tr '\n' ' ' <"$work/holding")"
fi
exit $status
