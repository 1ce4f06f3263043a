#!/usr/bin/env bash
# Installs what is needed, builds the test configuration and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/check_includes.sh"
"$root/scripts/build.sh" test
cd "$root/build/test"
ctest --output-on-failure --parallel "$(nproc)" "$@"
