#!/usr/bin/env bash
# Proves that an installed kivp is usable from outside its build: builds the library alone
# (no tests, benchmark or examples, and GoogleTest out of sight), installs it into a
# temporary prefix, then builds examples/consumer against that prefix twice, with
# find_package(kivp) and with pkg-config, and runs both programs.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v pkg-config >/dev/null || bash scripts/install-packages.sh pkgconf

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake -S . -B "$work/library" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIVP_BUILD_TESTS=OFF -DKIVP_BUILD_BENCH=OFF -DKIVP_BUILD_EXAMPLES=OFF \
  -DKIVP_BUILD_FUZZERS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build "$work/library" -j 4
cmake --install "$work/library" --prefix "$prefix" >/dev/null

for file in lib/cmake/kivp/kivpConfig.cmake lib/cmake/kivp/kivpConfigVersion.cmake \
            lib/cmake/kivp/kivpTargets.cmake lib/pkgconfig/kivp.pc include/kivp/version.h \
            include/kivp/kivp.h include/kiv/dispatch.h; do
  [ -f "$prefix/$file" ] || { echo "consumer-check: $file is not installed" >&2; exit 1; }
done
soname=$(readelf -d "$prefix/lib/libkivp.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libkivp.so.2" ] || { echo "consumer-check: SONAME is '$soname'" >&2; exit 1; }

run() {  # label, program
  local persist=$work/files-$1
  mkdir -p "$persist"
  echo "consumer-check: running the $1 build"
  KIVP_PERSIST=$persist LD_LIBRARY_PATH=$prefix/lib "$2"
}

# 1. The CMake package.
cmake -S examples/consumer -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake"
run cmake "$work/with-cmake/kivp_consumer"

# 2. pkg-config, with the compiler's default language standard.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046  # the flags are meant to be split
c++ -o "$work/with-pkg-config" examples/quick_start.cpp $(pkg-config --cflags --libs kivp)
run pkg-config "$work/with-pkg-config"
echo "consumer-check: both builds found the installed kivp and ran"
