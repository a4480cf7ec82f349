#!/usr/bin/env bash
# subdirectory.sh SOURCE_DIR: a project that has this one as a subdirectory installs its own files
# alone, unless it asks for ours. Nothing is built. CXX names the compiler.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

cat >CMakeLists.txt <<END
cmake_minimum_required(VERSION 3.21)
project(parent LANGUAGES CXX)
add_subdirectory("$1" trafficmodel)
install(FILES CMakeLists.txt DESTINATION .)
END

cmake -S . -B build -G Ninja
cmake --install build --prefix installed
[[ $(ls installed) == CMakeLists.txt ]]

cmake -S . -B build -DTRAFFICMODEL_INSTALL=ON
grep -q libtrafficmodel.so build/trafficmodel/cmake_install.cmake
