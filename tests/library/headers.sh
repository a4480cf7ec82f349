#!/usr/bin/env bash
# headers.sh BUILD_DIR INCLUDE_DIR: installs the build, and compiles each installed header on its
# own, with the user's strict warnings. CXX names the compiler, and JOBS how many run at once.
set -euo pipefail
source "$(dirname "$0")/strict.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$1" --prefix "$scratch" >/dev/null
cd "$scratch/$2"
echo 'int main() {}' >"$scratch/main.cpp"
find . -name '*.h' | xargs -P "${JOBS:-$(nproc)}" -I '{}' \
  "$CXX" -std=c++20 "${strict[@]}" -fsyntax-only -I . -include '{}' "$scratch/main.cpp"
