#!/usr/bin/env bash
# readonly.sh SOURCE_DIR GENERATED_DIR: a const entity, and the entity that a NotifieeConst hears,
# give their members as const, however they are reached. Each call compiles on a Config that may
# change, and fails to on a const one. CXX names the compiler.
set -euo pipefail

# check KIND CALL: compiles CALL on a Config, and in a reactor, of that kind.
check() {
  local errors
  errors=$(
    LC_ALL=C "$CXX" -std=c++20 -fsyntax-only -I "$source" -I "$source/platform" -I "$generated" \
      -x c++ - 2>&1 <<END | grep 'error:' || true
#include <mirroring/Mirroring.h>
#include <algorithm>
using Mutable = Mirroring::Config::Notifiee;
using Const = Mirroring::Config::NotifieeConst;
void use(const Kiv::Ptr<std::conditional_t<std::is_same_v<$1, Const>, const Mirroring::Config,
                                           Mirroring::Config>>& config) { $2; }
struct Reactor : $1 {
  void onSession(Kiv::Name) override { const auto config = notifier(); $2; }
};
END
  )
  if [[ $1 == Mutable && -n $errors ]]; then
    echo "On a Config that may change, $2 gave: $errors" >&2
    return 1
  fi
  # Once on the const Config, and once in the reactor.
  if [[ $1 == Const && $(grep -c "const Mirroring::Session'" <<<"$errors") != 2 ]]; then
    echo "On a const Config, $2 gave: ${errors:-no error}" >&2
    return 1
  fi
}

source=$1
generated=$2
checks=()
for call in 'for (auto& s : config->session()) s->truncateIs(true)' \
  'config->session().find("span1")->truncateIs(true)' \
  '(*config->session().begin())->truncateIs(true)' \
  'config->session().begin().entry()->truncateIs(true)' \
  'std::ranges::find_if(config->session(), [](auto&) { return true; })->truncateIs(true)' \
  'config->session("span1")->truncateIs(true)'; do
  for kind in Mutable Const; do
    check "$kind" "$call" &
    checks+=($!)
  done
done
failed=0
for check in "${checks[@]}"; do wait "$check" || failed=1; done
exit "$failed"
