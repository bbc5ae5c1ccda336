#!/usr/bin/env bash
# Proves that an installed kivp is usable from outside its build and from any prefix:
# builds the library, its back ends and the kivp tool alone (no tests, benchmark or
# examples, and GoogleTest out of sight), installs them into a temporary prefix that no
# library path names, then builds examples/consumer against that prefix twice, with
# find_package(kivp) and with pkg-config, and runs what it built and the installed tool,
# all without LD_LIBRARY_PATH. It also checks what each installed library needs: the core
# library never a back end's client library.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v pkg-config >/dev/null || bash scripts/install-packages.sh pkgconf
unset LD_LIBRARY_PATH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "consumer-check: $*" >&2
  exit 1
}

cmake -S . -B "$work/library" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIVP_BUILD_TESTS=OFF -DKIVP_BUILD_BENCH=OFF -DKIVP_BUILD_EXAMPLES=OFF \
  -DKIVP_BUILD_FUZZERS=OFF -DKIVP_BUILD_TOOLS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build "$work/library" -j 4
cmake --install "$work/library" --prefix "$prefix" >/dev/null

for file in lib/cmake/kivp/kivpConfig.cmake lib/cmake/kivp/kivpConfigVersion.cmake \
            lib/cmake/kivp/kivpTargets.cmake lib/pkgconfig/kivp.pc include/kivp/version.h \
            include/kivp/kivp.h include/kivp/class_description.h include/kiv/dispatch.h \
            bin/kivp; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
run_path() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
soname=$(readelf -d "$prefix/lib/libkivp.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libkivp.so.3" ] || fail "SONAME is '$soname'"
needed "$prefix/lib/libkivp.so" | grep -q '^libpq' && fail "libkivp.so needs libpq"
[ "$(run_path "$prefix/bin/kivp")" = "\$ORIGIN/../lib" ] ||
  fail "bin/kivp has the run path '$(run_path "$prefix/bin/kivp")'"

needed "$prefix/lib/libkivp.so" | grep -q '^librados' && fail "libkivp.so needs librados"

# The back ends whose client libraries were at hand (PostgreSQL: libpq, RADOS: librados),
# each a library of its own, which finds the core library beside it; with its manager.
back_ends=()
declare -A manager_of=([postgres]=KIVPPostgres [rados]=KIVPRados)
for entry in postgres:libpq rados:librados; do
  name=${entry%%:*}
  client=${entry#*:}
  library=$prefix/lib/libkivp_$name.so
  [ -f "$library" ] || continue
  back_ends+=("$name")
  for file in "lib/cmake/kivp/kivp-$name-targets.cmake" "lib/pkgconfig/kivp-$name.pc"; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
  done
  needed "$library" | grep -q "^$client" || fail "libkivp_$name.so does not need $client"
  [ "$(run_path "$library")" = "\$ORIGIN" ] ||
    fail "libkivp_$name.so has the run path '$(run_path "$library")'"
done

run() {  # label, program
  local persist=$work/files-$1
  mkdir -p "$persist"
  echo "consumer-check: running the $1 build"
  KIVP_PERSIST=$persist "$2"
}
# The managers a program has, on one line.
managers() { "$1" | tr '\n' ' '; }
expect_managers() {  # label, program, expected
  local found
  found=$(managers "$2")
  [ "$found" = "$3" ] || fail "the $1 build has the managers '$found', not '$3'"
}

# 1. The CMake package.
cmake -S examples/consumer -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake"
run cmake "$work/with-cmake/kivp_consumer"
expect_managers cmake "$work/with-cmake/kivp_consumer_managers" "KIVPAscii KIVPBinary "
for name in "${back_ends[@]}"; do
  expect_managers "cmake $name" "$work/with-cmake/kivp_consumer_${name}_managers" \
    "KIVPAscii KIVPBinary ${manager_of[$name]} "
done

# 2. pkg-config, with the compiler's default language standard; the program finds the
# library through a run path to the package's library directory.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
libdir=$(pkg-config --variable=libdir kivp)
# shellcheck disable=SC2046  # the flags are meant to be split
c++ -o "$work/with-pkg-config" examples/quick_start.cpp $(pkg-config --cflags --libs kivp) \
  -Wl,-rpath,"$libdir"
run pkg-config "$work/with-pkg-config"
for name in "${back_ends[@]}"; do
  # shellcheck disable=SC2046
  c++ -o "$work/managers-pkg-config-$name" examples/consumer/registered_managers.cpp \
    $(pkg-config --cflags --libs "kivp-$name") -Wl,-rpath,"$libdir"
  expect_managers "pkg-config $name" "$work/managers-pkg-config-$name" \
    "KIVPAscii KIVPBinary ${manager_of[$name]} "
done

# 3. The installed tool, on what the consumers wrote.
"$prefix/bin/kivp" --version
"$prefix/bin/kivp" verify --quiet "$work/files-cmake"
"$prefix/bin/kivp" ls --quiet "$work/files-pkg-config" >/dev/null
echo "consumer-check: both builds and the installed tool found the installed kivp and ran"
