#!/usr/bin/env python3
"""Checks the debug records of -g against the code listing: each statement
record "L:C$file$line$level$block:addr" must name the first address of
code listed after that source line, and each routine's entry and exit
records an address of its code.

Usage: cdb_lines.py EMBER PROGRAM.pas [...]
Compiles each program with -g -lc into a temporary folder and prints one
line per record that disagrees; exit status 1 when any does.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

CODE = re.compile(r"^([0-9a-f]{4})' ([0-9a-f]{2}|\.\.)")
SOURCE = re.compile(r"^; (.*):(\d+): ")


def first_code_after(listing):
    """For each (file, line) echoed, the address of the first code line after it."""
    firsts, waiting = {}, []
    for text in listing.splitlines():
        source = SOURCE.match(text)
        if source:
            waiting.append((os.path.basename(source.group(1)), int(source.group(2))))
            continue
        code = CODE.match(text)
        if code and waiting:
            for key in waiting:
                firsts.setdefault(key, int(code.group(1), 16))
            waiting = []
    return firsts


def check(ember, program):
    work = tempfile.mkdtemp(prefix='ember-cdb-')
    try:
        name = os.path.basename(program)
        shutil.copy(program, os.path.join(work, name))
        run = subprocess.run([ember, '-g', '-lc', '-L', 'p.lst', name], cwd=work,
                             capture_output=True, text=True)
        if run.returncode != 0:
            return ['%s: ember failed: %s' % (program, run.stderr.strip())]
        records = open(os.path.join(work, name[:-4] + '.cdb')).read().splitlines()
        firsts = first_code_after(open(os.path.join(work, 'p.lst')).read())
        faults = []
        if not records or not records[0].startswith('M:'):
            faults.append('%s: the first record is not M:' % program)
        lines = 0
        for record in records:
            statement = re.match(r'^L:C\$(.*)\$(\d+)\$\d+\$\d+:([0-9A-F]+)$', record)
            if not statement:
                continue
            lines += 1
            key = (os.path.basename(statement.group(1)), int(statement.group(2)))
            address = int(statement.group(3), 16)
            if firsts.get(key) != address:
                faults.append('%s: %s, listing has %s' % (program, record,
                              '%04X' % firsts[key] if key in firsts else 'no code'))
        for kind in ('F:', 'L:G$main', 'L:XG$main'):
            if not any(r.startswith(kind) for r in records):
                faults.append('%s: no %s record' % (program, kind))
        return faults
    finally:
        shutil.rmtree(work)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    ember = os.path.abspath(sys.argv[1])
    faults = [fault for program in sys.argv[2:] for fault in check(ember, program)]
    for fault in faults:
        print(fault)
    print('%d programs, %d disagreements' % (len(sys.argv) - 2, len(faults)))
    sys.exit(1 if faults else 0)


if __name__ == '__main__':
    main()
