#!/usr/bin/env bash
# Installs the build into a temporary prefix. The installed ember must find
# the device files without an option, and a small CMake project must find
# Ember with find_package, build its program with ember_add_program, and
# rebuild it when a file it includes changes, with each generator at hand.
# Arguments: the cmake to use, the build folder, this folder.
set -euo pipefail
cmake=$1 build=$2 here=$3
work=$(mktemp -d /tmp/ember-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null

# The installed compiler takes 8052.pas from prefix/share/ember/include.
cat >"$work/prog.pas" <<'PAS'
PROGRAM p;
.fi 8052.pas
BEGIN
.assert 1000 85 c8 90
  P1 := T2CON
END.
PAS
out=$(cd "$work" && prefix/bin/ember -M - prog.pas)
grep -qx '\*\*\* Assertion holds :-) \*\*\*' <<<"$out" || fail "installed ember: $out"
grep -q "^  $work/prefix/share/ember/include/8052.pas$" <<<"$out" ||
  fail "8052.pas not taken from the installed folder: $out"

generators=("Unix Makefiles")
command -v ninja >/dev/null && generators+=(Ninja)
for generator in "${generators[@]}"; do
  src="$work/src-${generator// /}" bin="$work/bin-${generator// /}"
  cp -r "$here/project" "$src"
  "$cmake" -S "$src" -B "$bin" -G "$generator" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null ||
    fail "$generator: configuring the project"
  "$cmake" --build "$bin" >/dev/null || fail "$generator: first build"
  [ -s "$bin/blink.hex" ] || fail "$generator: no blink.hex"
  first=$(cat "$bin/blink.hex")

  # Nothing changed: ember does not run again.
  written=$(stat -c %y "$bin/blink.hex")
  "$cmake" --build "$bin" >/dev/null
  [ "$(stat -c %y "$bin/blink.hex")" = "$written" ] || fail "$generator: rebuilt without a change"

  # The LED moves to P1.6: the included file changed, so the HEX file must.
  printf 'VAR leds [P1] : [ * led * * * * * * ];\n' >"$src/board/pins.pas"
  "$cmake" --build "$bin" >/dev/null || fail "$generator: second build"
  [ "$(cat "$bin/blink.hex")" != "$first" ] || fail "$generator: not rebuilt after pins.pas changed"

  # An error that ember reports and compiles on from fails the build.
  printf 'CONST bad = nowhere;\n' >>"$src/board/pins.pas"
  if "$cmake" --build "$bin" >/dev/null 2>&1; then fail "$generator: a program with errors built"; fi
done
echo "install test passed (${generators[*]})"
