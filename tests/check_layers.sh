#!/bin/sh
# The house's two floors that hold the others: diagnostics at the bottom
# includes no other folder, and no folder but the driver includes the
# driver, which sits on top. Prints the lines that break this and fails.
# Argument: the source tree's src folder.
src=${1:-src}
status=0
up=$(grep -rn '#include "driver/' "$src" | grep -v "^$src/driver/")
if [ -n "$up" ]; then
  echo "included outside the driver:"; echo "$up"; status=1
fi
down=$(grep -rn '#include "' "$src/diagnostics" | grep -v '#include "diagnostics/')
if [ -n "$down" ]; then
  echo "diagnostics includes another folder:"; echo "$down"; status=1
fi
[ $status -eq 0 ] && echo "layers hold: the driver on top, diagnostics at the bottom"
exit $status
