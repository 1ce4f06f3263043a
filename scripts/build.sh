#!/usr/bin/env bash
# Configures and builds one configuration: test (ASan+UBSan, -O1 -g) or release (-O2).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
config="${1:-test}"
case "$config" in
  test)    flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DZV_SANITIZE=ON) ;;
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DZV_SANITIZE=OFF) ;;
  *) echo "usage: $0 [test|release]" >&2; exit 2 ;;
esac
build="$root/build/$config"
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}" >/dev/null
# ZV_JOBS caps the compile jobs on a shared machine.
cmake --build "$build" --parallel "${ZV_JOBS:-$(nproc)}"
