# Shared start of the translation checks (translate_check.sh,
# translate_import_check.sh): the tools from the environment, the shipped
# template, a scratch folder removed on exit and the exit status. Sourced.
set -euo pipefail
pdfbench="${PDFBENCH:?}"
corpus="${CORPUS:?}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
template="$here/../resources/transXML.cfg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
