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

# The shared libraries a program loads, read in full before any search: a
# `grep -q` that quits at its first match would leave ldd writing into a
# closed pipe, and under pipefail its SIGPIPE would turn a found library
# into a failed check, or a library that must be absent into a passed one.
loaded_libraries() {
  ldd "$1" || fail "ldd cannot read $1"
}

# The consumers never ask, but should one try, it finds no server. The
# tool's tests below run with the lab's configuration, when there is one.
lab_resolv_conf=${KALVORA_RESOLV_CONF-}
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
libraries=$(loaded_libraries "$work/pc_consumer")
grep -q "$soname" <<<"$libraries" || fail "the pkg-config consumer does not load $soname"
# A plain C program links with the C driver; a library built with the
# sanitizers needs their C++ runtime, which only the C++ driver brings.
c_linker=$cc
[[ -z "$flags" ]] || c_linker=$cxx
"$cc" -std=c11 "${extra[@]}" -c "$source_dir/tests/package/consumer/consumer.c" \
  $(pkg-config --cflags kalvora) -o "$work/consumer_c.o"
"$c_linker" "${extra[@]}" "$work/consumer_c.o" "${pc_flags[@]}" -Wl,-rpath,"$prefix/$libdir" \
  -o "$work/pc_consumer_c"
"$work/pc_consumer_c"

# Built without a run path, a program finds the shared library of a prefix
# outside the loader's paths only through LD_LIBRARY_PATH (or, under
# /usr/local, once ldconfig has run), as the README says.
"$cxx" -std=c++20 "${extra[@]}" "$source_dir/tests/package/consumer/consumer.cpp" \
  "${pc_flags[@]}" -o "$work/pc_consumer_no_rpath"
if "$work/pc_consumer_no_rpath" 2>"$work/no_rpath.err"; then
  fail "a program without a run path found $soname outside the loader's paths"
fi
grep -q "$soname: cannot open shared object file" "$work/no_rpath.err" ||
  fail "unexpected failure without a run path: $(cat "$work/no_rpath.err")"
LD_LIBRARY_PATH=$prefix/$libdir "$work/pc_consumer_no_rpath"

# pkg-config --static: everything a static link needs, for C++ and for C
# (whose driver brings no C++ runtime). The sanitizer runtimes cannot be
# linked statically, so a sanitizer build checks the flags alone.
static_libs=$(pkg-config --static --libs kalvora)
for needed in -lre2 -lstdc++ -lm; do
  [[ " $static_libs " == *" $needed "* ]] ||
    fail "pkg-config --static --libs kalvora lacks $needed: $static_libs"
done
if [[ -z "$flags" ]]; then
  step "pkg-config --static consumers"
  read -r -a static_flags <<<"$(pkg-config --static --cflags --libs kalvora)"
  "$cxx" -std=c++20 -static "$source_dir/tests/package/consumer/consumer.cpp" \
    "${static_flags[@]}" -o "$work/pc_static_consumer" 2>"$work/static.log" ||
    { cat "$work/static.log" >&2; fail "the static C++ link with pkg-config --static failed"; }
  "$work/pc_static_consumer"
  "$cc" -std=c11 -static "$source_dir/tests/package/consumer/consumer.c" \
    "${static_flags[@]}" -o "$work/pc_static_consumer_c" 2>"$work/static_c.log" ||
    { cat "$work/static_c.log" >&2; fail "the static C link with pkg-config --static failed"; }
  "$work/pc_static_consumer_c"
fi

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
libraries=$(loaded_libraries "$work/consumer/consumer_shared")
grep -q "$soname" <<<"$libraries" ||
  fail "kalvora::kalvora is not the shared library"
libraries=$(loaded_libraries "$work/consumer/consumer_static")
if grep -q libkalvora <<<"$libraries"; then
  fail "kalvora::kalvora_static links the shared library"
fi

# A project in C alone: the archive brings the C++ runtime it needs. A
# sanitizer build's runtimes come only with the C++ driver, so it skips this.
if [[ -z "$flags" ]]; then
  step "find_package consumer in C"
  cmake -S "$source_dir/tests/package/consumer_c" -B "$work/consumer_c" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" >"$work/consumer_c.log" ||
    { cat "$work/consumer_c.log" >&2; fail "find_package(kalvora) failed in a C project"; }
  cmake --build "$work/consumer_c" -j4 >>"$work/consumer_c.log" 2>&1 ||
    { cat "$work/consumer_c.log" >&2; fail "the C find_package consumer does not build"; }
  "$work/consumer_c/consumer_c_shared"
  "$work/consumer_c/consumer_c_static"
  libraries=$(loaded_libraries "$work/consumer_c/consumer_c_static")
  if grep -q libkalvora <<<"$libraries"; then
    fail "kalvora::kalvora_static links the shared library in a C project"
  fi
fi

step "add_subdirectory consumer"
cmake -S "$source_dir/tests/package/subproject" -B "$work/subproject" \
  -DKALVORA_SOURCE_DIR="$source_dir" "${cmake_compilers[@]}" >"$work/subproject.log" ||
  { cat "$work/subproject.log" >&2; fail "add_subdirectory(kalvora) failed"; }
cmake --build "$work/subproject" -j4 --target consumer_static >>"$work/subproject.log" ||
  { cat "$work/subproject.log" >&2; fail "the subproject consumer does not build"; }
"$work/subproject/consumer_static"

if [[ "${KALVORA_EXPECT_CLI:-1}" == 1 ]]; then
  step "the installed tool"
  runpath=$(readelf -d "$prefix/bin/kalvora" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
  [[ "$runpath" == "\$ORIGIN/../$libdir" ]] ||
    fail "bin/kalvora has the run path '$runpath', not \$ORIGIN/../$libdir"
  [[ "$("$prefix/bin/kalvora" --version)" == "kalvora $version" ]] ||
    fail "the installed tool does not run"
fi

# The tool and its tests built against the installed copy alone: the tool
# needs nothing of the library beyond its public headers.
if [[ "${KALVORA_EXPECT_CLI:-1}" == 1 ]]; then
  step "the tool and its tests against the installed copy"
  cmake -S "$source_dir/tests/package/tool" -B "$work/tool" -DCMAKE_PREFIX_PATH="$prefix" \
    -DKALVORA_SOURCE_DIR="$source_dir" "${cmake_compilers[@]}" >"$work/tool.log" ||
    { cat "$work/tool.log" >&2; fail "the tool does not configure against the installed copy"; }
  cmake --build "$work/tool" -j4 >>"$work/tool.log" 2>&1 ||
    { cat "$work/tool.log" >&2; fail "the tool does not build against the installed copy"; }
  [[ "$("$work/tool/tools/kalvora" --version)" == "kalvora $version" ]] ||
    fail "the tool built against the installed copy does not run"
  KALVORA_RESOLV_CONF=${lab_resolv_conf:-$KALVORA_RESOLV_CONF} "$work/tool/kalvora_cli_tests" --gtest_brief=1 \
    >"$work/tool_tests.log" 2>&1 ||
    { cat "$work/tool_tests.log" >&2; fail "the tool's tests fail against the installed copy"; }
fi

# The README's install block, line by line as it stands there, on a copy of
# the sources and a machine without GoogleTest and Google Benchmark: the
# configure step must skip the tests and benchmarks, not fail. The install
# goes to a prefix of its own instead of through sudo.
if [[ "${KALVORA_EXPECT_CLI:-1}" == 1 ]]; then
  step "the README's install block"
  mapfile -t block < <(awk '/^```/ { inside = !inside; if (!inside && found) exit; next }
                            inside && /^cmake -S \. -B build/ { found = 1 }
                            inside && found' "$source_dir/README.md")
  ((${#block[@]} == 3)) || fail "the README's install block is not three lines: ${block[*]}"
  copy=$work/readme-source
  mkdir "$copy"
  tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$copy" -xf -
  hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
  readme_prefix=$work/readme-prefix
  for line in "${block[@]}"; do
    line=${line%%#*}
    line=${line#sudo }
    read -r -a command <<<"$line"
    case "$line" in
      "cmake -S "*) command+=("${hidden[@]}") ;;
      "cmake --install "*) command+=(--prefix "$readme_prefix") ;;
    esac
    (cd "$copy" && "${command[@]}") >>"$work/readme.log" 2>&1 ||
      { cat "$work/readme.log" >&2; fail "the README's install step '$line' failed"; }
  done
  grep -q "Kalvora: skipping the tests (GoogleTest) and the benchmarks (Google Benchmark)" \
    "$work/readme.log" || fail "the configure step does not say that it skips the tests"
  "$readme_prefix/bin/kalvora" --version >/dev/null ||
    fail "the tool installed by the README's block does not run"
fi
