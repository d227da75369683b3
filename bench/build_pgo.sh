#!/bin/sh
# Builds the compiler with profile-guided optimisation: a first build
# records which branches and calls a set of compilations takes, a second
# build lays the code out for them. The training set is the examples and
# generated programs of other sizes than the bench's own, with and without
# a listing, so that the profile stands for compiling in general.
#
# usage: bench/build_pgo.sh [BUILD_DIR]      (default: build-pgo)
# The compiler is BUILD_DIR/ember; it writes the same bytes as any build.
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(mkdir -p "${1:-build-pgo}" && cd "${1:-build-pgo}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
profile="$work/profile"

configure() {
  cmake -S "$source_dir" -B "$build_dir" -DEMBER_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$1" >/dev/null
  cmake --build "$build_dir" --target ember -j "$(nproc)" >/dev/null
}

train() {
  for size in 5 60 300; do
    python3 "$source_dir/bench/gen_program.py" "$size" "$work/p$size.pas" "$work/p$size.c"
  done
  for program in "$source_dir"/examples/*.pas "$work"/p*.pas; do
    "$build_dir/ember" -H "$work/out.hex" "$program" >/dev/null 2>&1 || true
    "$build_dir/ember" -lcst -L "$work/out.lst" -H "$work/out.hex" "$program" >/dev/null 2>&1 || true
  done
}

configure "-fprofile-generate -fprofile-update=single -fprofile-dir=$profile"
train
configure "-fprofile-use -fprofile-dir=$profile -Wno-missing-profile"
echo "$build_dir/ember"
