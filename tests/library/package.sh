#!/usr/bin/env bash
# package.sh BUILD_DIR LIBDIR: installs the build, moves the installed tree, and then builds and
# runs two examples against it, through CMake and through pkg-config, with the user's strict
# warnings, and with --as-needed, which must still link the model for the program that reaches it
# through reflection alone. CXX names the compiler.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/strict.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$1" --prefix "$scratch/installed" >/dev/null
cd "$scratch"
mv installed moved
# Each generated header has its model beside it.
for header in moved/include/trafficmodel/*/*Reflection.h; do
  ls "${header%Reflection.h}.model"
done
cp "$here/consumer/CMakeLists.txt" "$here"/../../examples/{reactor.cpp,reflection.cpp,reflection.out} .

cmake -S . -B build -G Ninja -DCMAKE_PREFIX_PATH="$scratch/moved" -DCMAKE_CXX_FLAGS="${strict[*]}" \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--as-needed
cmake --build build

export PKG_CONFIG_PATH=$scratch/moved/$2/pkgconfig
read -ra flags < <(pkg-config --cflags --libs trafficmodel)
for example in reactor reflection; do
  # libm comes after the package's flags, and is not needed: --as-needed must hold for it again.
  "$CXX" -std=c++20 "${strict[@]}" "$example.cpp" -Wl,--as-needed "${flags[@]}" -lm -o "$example"
done
if readelf -d reflection | grep -qF '[libm.so'; then
  echo "The package's --no-as-needed reached past its own libraries" >&2
  exit 1
fi

for directory in build .; do
  "$directory/reactor" | grep "session span1 was deleted"
  "$directory/reflection" 2>&1 | diff reflection.out -
  for program in "$directory"/{reactor,reflection}; do
    # Each of the three libraries must come from the moved tree, and none from the build.
    [[ $(ldd "$program" | grep -c "libtrafficmodel.* => $scratch/moved/") == 3 ]]
  done
done

# The package sets no language standard of its own: the user's holds.
read -ra cflags < <(pkg-config --cflags trafficmodel)
"$CXX" -std=c++2b "${strict[@]}" -fsyntax-only "${cflags[@]}" -x c++ - <<END
#include <mirroring/Mirroring.h>
static_assert(__cplusplus > 202002L);
END
