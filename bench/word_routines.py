#!/usr/bin/env python3
"""The size and speed of the word routines: for each routine, a program that
calls it once with given operands is compiled and run in s51, which counts
the machine cycles from the LCALL to the instruction after it (call and
return included). Prints a table of bytes (from the listing) and the fewest
and most cycles over the operands tried, with the operands of each.

usage: bench/word_routines.py [EMBER]      (default build/ember)
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Routine, the statement that calls it, and the operands (a, b) to try.
CASES = [
    ('_mul16', 'q := a * b', [(300, 7), (65535, 65535), (0x1234, 0x5678), (1, 256)]),
    ('_mul16x8', 'q := a * c', [(300, 7), (65535, 255), (1000, 10)]),
    ('_divmod16', 'q := a DIV b',
     [(200, 7), (1234, 10), (65535, 10), (65535, 255), (50000, 300), (65535, 65535), (0xFFFE, 0x8001),
      (1234, 0)]),
    ('_bit16', 'q := n IN a', [(0x8001, 0), (0x8001, 15), (0x8001, 9), (0x8001, 16)]),
]

PROGRAM = """PROGRAM w;
VAR a [0x40] : WORD; VAR b [0x42] : WORD; VAR q [0x44] : WORD;
VAR c [0x30] : BYTE; VAR n [0x31] : BYTE;
BEGIN
  a := %d; b := %d; c := %d; n := %d;
  %s
END.
"""


def cycles(ember, folder, statement, a, b):
    src = os.path.join(folder, 'w.pas')
    with open(src, 'w') as f:
        f.write(PROGRAM % (a, b, b & 0xFF, b & 0xFF, statement))
    subprocess.run([ember, '-lc', 'w.pas'], cwd=folder, check=True, capture_output=True)
    listing = open(os.path.join(folder, 'w.lst')).read()
    call = re.search(r"^([0-9a-f]{4})' .. .. ..\s+LCALL", listing, re.M)
    start = int(call.group(1), 16)
    script = os.path.join(folder, 'cmd.txt')
    with open(script, 'w') as f:
        f.write('file "w.hex"\nbreak 0x%04x\nbreak 0x%04x\nrun\nstate\nrun\nstate\nquit\n' % (start, start + 3))
    out = subprocess.run(['s51', '-t', '8052', '-b', '-C', 'cmd.txt'], cwd=folder, capture_output=True,
                         text=True, timeout=20).stdout
    clocks = [int(x) for x in re.findall(r'Total time since last reset=.*\((\d+) clks\)', out)]
    return (clocks[1] - clocks[0]) // 12, listing


def routine_bytes(listing, name):
    """The bytes from the routine's entry to the next routine or the end of the code."""
    lines = re.findall(r"^([0-9a-f]{4})' ((?:[0-9a-f]{2} ?)+)\s", listing, re.M)
    entry = re.search(r"^([0-9a-f]{4})'\s+\t%s:" % re.escape(name), listing, re.M)
    start = int(entry.group(1), 16)
    following = [int(m, 16) for m in re.findall(r"^([0-9a-f]{4})'\s+\t_\w+:", listing, re.M)]
    end = min([f for f in following if f > start] or [0x10000])
    return sum(len(b.split()) for addr, b in lines if start <= int(addr, 16) < end and int(addr, 16) >= 0x40)


def main():
    ember = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build', 'ember'))
    print('%-10s %6s %8s %8s  %s' % ('routine', 'bytes', 'fewest', 'most', 'cycles, LCALL and RET included'))
    with tempfile.TemporaryDirectory() as folder:
        for name, statement, operands in CASES:
            results = []
            size = 0
            for a, b in operands:
                n, listing = cycles(ember, folder, statement, a, b)
                results.append((n, a, b))
                size = routine_bytes(listing, name)
            results.sort()
            detail = ', '.join('%d for %d, %d' % r for r in results)
            print('%-10s %6d %8d %8d  %s' % (name, size, results[0][0], results[-1][0], detail))


if __name__ == '__main__':
    main()
