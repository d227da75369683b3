#!/usr/bin/env bash
# Fuzzes the compiler as a whole process with AFL++ (Debian package afl++).
#   tests/fuzz/fuzz.sh [SECONDS] [OUTPUT-FOLDER]
# Builds an instrumented ember with AddressSanitizer and UBSan in build-fuzz/,
# seeds the fuzzer with every source program of the tests and examples, and
# runs it for the given time (default one hour). Findings land in
# OUTPUT-FOLDER/default/crashes and .../hangs; each one is a source file that
# `build/ember -lcst -L /dev/null -H /dev/null FILE` reproduces. The listing
# is on in full, so that its writers are fuzzed along with the compiler.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-3600}
out=${2:-fuzz-out}

command -v afl-fuzz >/dev/null || { echo "afl-fuzz is missing: apt-get install afl++" >&2; exit 1; }

export AFL_USE_ASAN=1 AFL_USE_UBSAN=1
cmake -S . -B build-fuzz -DEMBER_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=afl-clang-fast++ >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target ember >/dev/null

# Seeds: the inputs of the program cases and simulator tests, and the examples.
seeds=build-fuzz/seeds
rm -rf "$seeds" && mkdir -p "$seeds"
for cases in tests/programs/*.cases; do
  awk -v dir="$seeds" -v base="$(basename "$cases" .cases)" '
    /^=== / || /^--- / { file = "" }
    /^--- input / { n++; file = dir "/" base "-" n ".pas"; next }
    /^=== / || /^--- / { next }
    file != "" { print > file }' "$cases"
done
for sim in tests/sim/*.sim; do
  awk -v dir="$seeds" -v base="$(basename "$sim" .sim)" '
    /^=== / { n++; file = dir "/sim-" base "-" n ".pas"; next }
    /^---$/ { file = ""; next }
    file != "" { print > file }' "$sim"
done
cp examples/*.pas "$seeds"/
# Large seeds slow the fuzzer down without adding much.
find "$seeds" -type f -size +8k -delete

export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1
exec afl-fuzz -i "$seeds" -o "$out" -m none -t 2000 -V "$seconds" -- \
  build-fuzz/ember -lcst -L /dev/null -H /dev/null @@
