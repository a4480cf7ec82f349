#!/usr/bin/env bash
# unwrappable.sh SOURCE_DIR: what reflection cannot hold fails to compile, with one error that says
# so. CXX names the compiler.
set -euo pipefail

for call in 'wrap(1.5F)' 'wrap(Foreign{})' 'wrap(nullptr)' 'wrap(*entity)' 'wrap(entity.get())' \
  'wrapArguments(1, std::vector<int>())' 'unwrap<std::string>(Kiv::wrap("text"))'; do
  errors=$(LC_ALL=C "$CXX" -std=c++20 -fsyntax-only -I "$1" -x c++ - 2>&1 <<END |
#include <kiv/reflect/GenericIf.h>
enum Foreign {};
void use(Kiv::Ptr<Kiv::Entity> entity) { Kiv::$call; }
END
    grep 'error:' || true)
  if [[ $errors == *$'\n'* || $errors != *'or a Ptr to an entity'* ]]; then
    echo "Kiv::$call gave: ${errors:-no error}" >&2
    exit 1
  fi
done
