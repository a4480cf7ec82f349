# What the scripts share. Source it; it changes to the project's root.

set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# How many compilers, tests or checkers run at once: JOBS, or else one for each core.
parallel_jobs=${JOBS:-$(nproc)}
if ! [[ $parallel_jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a number above 0, not '$parallel_jobs'" >&2
  exit 2
fi

# Installs those of the given Debian packages that are missing.
need_packages() {
  local package missing=()
  if ! command -v dpkg-query >/dev/null; then
    echo "This is not Debian; assuming the equivalents of these are installed: $*" >&2
    return
  fi
  for package in "$@"; do
    [[ $(dpkg-query -W -f '${db:Status-Status}\n' "$package" 2>/dev/null) == installed* ]] ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  echo "Installing ${missing[*]}" >&2
  local sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

build_packages=(g++ cmake ninja-build pkg-config binutils)

# configure_library NAME [CMAKE_OPTION...]: sets up build/NAME, without the tests unless it has them
# already.
configure_library() {
  need_packages "${build_packages[@]}"
  cmake -S . -B "build/$1" -G Ninja --log-level=WARNING -DTRAFFICMODEL_WERROR="${CI:-OFF}" \
    "${@:2}" >&2
}

# configure NAME [CMAKE_OPTION...]: sets up build/NAME, with the tests.
configure() {
  need_packages "${build_packages[@]}" libgtest-dev libgmock-dev
  configure_library "$1" -DTRAFFICMODEL_TESTS=ON "${@:2}"
}

# build NAME [TARGET...]
build() {
  ninja -C "build/$1" -j "$parallel_jobs" "${@:2}" >&2
}

run_tests() {
  ctest --test-dir "build/$1" --parallel "$parallel_jobs" --output-on-failure --timeout 300 --no-tests=error
}

# The C++ files that are written by hand.
sources() {
  find bench examples kiv mirroring modelc platform runtime tapagg tests \
    \( -name '*.h' -o -name '*.cpp' \) | sort
}
