#!/usr/bin/env bash
# check_installed_copy.sh BUILD_DIR SOURCE_DIR LIBDIR CC CXX [FLAGS]
#
# Installs the build into a fresh prefix and builds consumers against it the
# ways a host would: with pkg-config (C++ and C), with find_package (shared
# and static), and as a subdirectory of another project. Each consumer is
# run; none asks a DNS question. FLAGS go to every compile and link (the sanitizer build
# passes its own).
set -euo pipefail

build_dir=$1 source_dir=$2 libdir=$3 cc=$4 cxx=$5
flags=${6:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvora-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "check_installed_copy: $*" >&2
  exit 1
}
step() { echo "== $*"; }

# The consumers never ask, but should one try, it finds no server.
export KALVORA_RESOLV_CONF=$source_dir/tests/lab/no-servers.resolv.conf

step "install into $prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }

for file in "$libdir/libkalvora.a" "$libdir/libkalvora.so" "$libdir/pkgconfig/kalvora.pc" \
            "$libdir/cmake/kalvora/kalvoraConfig.cmake" "include/kalvora/kalvora.h" \
            "include/kalvora/version.h"; do
  [[ -e "$prefix/$file" ]] || fail "$file is not installed"
done
if [[ "${KALVORA_EXPECT_CLI:-1}" == 1 && ! -x "$prefix/bin/kalvora" ]]; then
  fail "bin/kalvora is not installed"
fi
version=$(sed -n 's/#define KALVORA_VERSION_STRING "\(.*\)"/\1/p' "$prefix/include/kalvora/version.h")
manual=$prefix/share/man/man1/kalvora.1
[[ -e "$manual" ]] || fail "the manual page kalvora(1) is not installed"
grep -q "^\.TH KALVORA 1 .*\"kalvora $version\"" "$manual" ||
  fail "the manual page does not name version $version"
soname=$(readelf -d "$prefix/$libdir/libkalvora.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ "$soname" == libkalvora.so.* ]] || fail "libkalvora.so has no versioned SONAME (got '$soname')"
[[ -e "$prefix/$libdir/$soname" ]] || fail "the SONAME $soname is not installed"
# Only the public headers are installed: everything under include/ is in
# include/kalvora, and every header there is one of the source tree's
# public headers or the generated version header.
while IFS= read -r header; do
  name=${header#"$prefix/include/"}
  [[ "$name" == kalvora/version.h || -e "$source_dir/include/$name" ]] ||
    fail "include/$name is installed but is no public header"
done < <(find "$prefix/include" -type f)

step "pkg-config consumer"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
read -r -a pc_flags <<<"$(pkg-config --cflags --libs kalvora)"
[[ "$(pkg-config --modversion kalvora)" == "$version" ]] ||
  fail "kalvora.pc and version.h name different versions"
read -r -a extra <<<"$flags"
"$cxx" -std=c++20 "${extra[@]}" "$source_dir/tests/package/consumer/consumer.cpp" \
  "${pc_flags[@]}" -Wl,-rpath,"$prefix/$libdir" -o "$work/pc_consumer"
"$work/pc_consumer"
ldd "$work/pc_consumer" | grep -q "$soname" || fail "the pkg-config consumer does not load $soname"
# A plain C program links with the C driver; a library built with the
# sanitizers needs their C++ runtime, which only the C++ driver brings.
c_linker=$cc
[[ -z "$flags" ]] || c_linker=$cxx
"$cc" -std=c11 "${extra[@]}" -c "$source_dir/tests/package/consumer/consumer.c" \
  $(pkg-config --cflags kalvora) -o "$work/consumer_c.o"
"$c_linker" "${extra[@]}" "$work/consumer_c.o" "${pc_flags[@]}" -Wl,-rpath,"$prefix/$libdir" \
  -o "$work/pc_consumer_c"
"$work/pc_consumer_c"

step "find_package consumer"
cmake_compilers=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
                 -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags")
cmake -S "$source_dir/tests/package/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  "${cmake_compilers[@]}" >"$work/consumer.log" ||
  { cat "$work/consumer.log" >&2; fail "find_package(kalvora) failed"; }
cmake --build "$work/consumer" -j4 >>"$work/consumer.log" ||
  { cat "$work/consumer.log" >&2; fail "the find_package consumer does not build"; }
"$work/consumer/consumer_shared"
"$work/consumer/consumer_static"
ldd "$work/consumer/consumer_shared" | grep -q "$soname" ||
  fail "kalvora::kalvora is not the shared library"
if ldd "$work/consumer/consumer_static" | grep -q libkalvora; then
  fail "kalvora::kalvora_static links the shared library"
fi

step "add_subdirectory consumer"
cmake -S "$source_dir/tests/package/subproject" -B "$work/subproject" \
  -DKALVORA_SOURCE_DIR="$source_dir" "${cmake_compilers[@]}" >"$work/subproject.log" ||
  { cat "$work/subproject.log" >&2; fail "add_subdirectory(kalvora) failed"; }
cmake --build "$work/subproject" -j4 --target consumer_static >>"$work/subproject.log" ||
  { cat "$work/subproject.log" >&2; fail "the subproject consumer does not build"; }
"$work/subproject/consumer_static"
