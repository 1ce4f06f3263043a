#!/usr/bin/env bash
# Sets up as the test script does, builds the release configuration and runs
# one job: a sample of the corpus is opened, its pages counted and turned a
# quarter turn, and saved again, giving run-output/sample.pdf and the result
# document run-output/result.xml.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release

corpus="$root/../shared/corpus"
[[ -d $corpus ]] || corpus="$root/../../shared/corpus"
sample="$(cd "$corpus" && pwd)/pdflatex-4-pages.pdf"
out="$root/run-output"
mkdir -p "$out"

# The program finds its files beside it: a working folder holding links to them.
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
for f in "$root"/resources/*; do ln -s "$f" "$work/"; done

xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$1"; }
cat >"$work/job.xml" <<XML
<ZadevOdediz>
  <Input><File>$(xml_escape "$sample")</File></Input>
  <Output><File>$(xml_escape "$out/sample.pdf")</File></Output>
  <Commands>
    <Command Name="Num Pages"/>
    <Command Name="Rotate Pages" Angle="90"/>
  </Commands>
</ZadevOdediz>
XML
cd "$work"
"$root/build/release/bin/zadevodediz" -c server.cfg -d job.xml -l "$out/result.xml"
echo "Wrote $out/result.xml and $out/sample.pdf"
