#!/usr/bin/env bash
# package.sh BUILD_DIR LIBDIR: installs the build, moves the installed tree, and then builds and
# runs an example against it, through CMake and through pkg-config. CXX names the compiler.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$1" --prefix "$scratch/installed" >/dev/null
cd "$scratch"
mv installed moved
# Each generated header has its model beside it.
for header in moved/include/trafficmodel/*/*Reflection.h; do
  ls "${header%Reflection.h}.model"
done
cp "$here/consumer/CMakeLists.txt" "$here/../../examples/reactor.cpp" .

cmake -S . -B build -G Ninja -DCMAKE_PREFIX_PATH="$scratch/moved"
cmake --build build

read -ra flags < <(PKG_CONFIG_PATH=$scratch/moved/$2/pkgconfig pkg-config --cflags --libs trafficmodel)
"$CXX" reactor.cpp "${flags[@]}" -o reactor

for program in build/reactor ./reactor; do
  "$program" | grep "session span1 was deleted"
  # Each of the three libraries must come from the moved tree, and none from the build.
  [[ $(ldd "$program" | grep -c "libtrafficmodel.* => $scratch/moved/") == 3 ]]
done
