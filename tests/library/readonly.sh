#!/usr/bin/env bash
# readonly.sh SOURCE_DIR GENERATED_DIR: a const entity, and the entity that a NotifieeConst hears,
# give their members as const, however they are reached. Each call compiles on a Config that may
# change, and fails to on a const one. CXX names the compiler.
set -euo pipefail

compile() {
  LC_ALL=C "$CXX" -std=c++20 -fsyntax-only -I "$1" -I "$1/platform" -I "$2" -x c++ - 2>&1
}

for call in 'for (auto& s : config->session()) s->truncateIs(true)' \
  'config->session().find("span1")->truncateIs(true)' \
  '(*config->session().begin())->truncateIs(true)' \
  'config->session().begin().entry()->truncateIs(true)' \
  'std::ranges::find_if(config->session(), [](auto&) { return true; })->truncateIs(true)' \
  'config->session("span1")->truncateIs(true)'; do
  for kind in Mutable Const; do
    program=$(
      cat <<END
#include <mirroring/Mirroring.h>
#include <algorithm>
using Mutable = Mirroring::Config::Notifiee;
using Const = Mirroring::Config::NotifieeConst;
void use(const Kiv::Ptr<std::conditional_t<std::is_same_v<$kind, Const>, const Mirroring::Config,
                                           Mirroring::Config>>& config) { $call; }
struct Reactor : $kind {
  void onSession(Kiv::Name) override { const auto config = notifier(); $call; }
};
END
    )
    errors=$(compile "$@" <<<"$program" | grep 'error:' || true)
    if [[ $kind == Mutable && -n $errors ]]; then
      echo "On a Config that may change, $call gave: $errors" >&2
      exit 1
    fi
    # Once on the const Config, and once in the reactor.
    if [[ $kind == Const && $(grep -c "const Mirroring::Session'" <<<"$errors") != 2 ]]; then
      echo "On a const Config, $call gave: ${errors:-no error}" >&2
      exit 1
    fi
  done
done
