#!/usr/bin/env python3
"""Ember against SDCC on small firmware tasks: code bytes and cycles.

Each task in bench/firmware/ is written twice, NAME.pas for Ember and NAME.c
for SDCC (-mmcs51, small model). The script compiles both (Ember once with
its default options and once more with the options of --ember-options, when
given), runs each image in s51 from reset to its end (Ember: the exit loop
of the main body; SDCC: the label _bench_end at the end of main), reads the
result variables from the simulator's memory, checks them against the
values this script computes itself, and prints one table.

SDCC's start-up is measured, not guessed: its bytes are the code areas the
linker map names HOME (the vectors), GSINIT0-GSINIT5 and GSFINAL (the C
start-up that sets SP, clears RAM and jumps to main); its cycles are those
from reset to the entry of main, where a breakpoint stops s51 on the way.

usage: bench/firmware.py [--ember build/ember] [--ember-options=-O]
                         [--keep DIR] [TASK ...]
Exit status: 0 when every result is right, 1 otherwise, 2 when a tool
is missing or a program does not build or does not reach its end.
"""
import argparse
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIRMWARE = os.path.join(ROOT, 'bench', 'firmware')

# s51 counts oscillator periods; a machine cycle of the 8051 takes twelve.
CLOCKS_PER_CYCLE = 12
# Host seconds one run in s51 may take before it counts as stuck.
S51_SECONDS = 120
# SDCC's code areas that belong to its start-up rather than to the program.
SDCC_STARTUP_AREAS = {'HOME', 'GSINIT0', 'GSINIT1', 'GSINIT2', 'GSINIT3', 'GSINIT4', 'GSINIT5',
                      'GSFINAL'}


# ---------------------------------------------------------------------------
# The expected results, computed here from the same inputs as the programs
# ---------------------------------------------------------------------------

def crc_ccitt_bitwise(data, crc=0xFFFF):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def expect_crc16():
    frame = b'T=23.5C H=41% P=1013hPa V=3.30 #0042'
    crc = crc_ccitt_bitwise(frame)
    return {'crc_bit': [crc], 'crc_nib': [crc]}


def expect_sort():
    seed, samples = 7, []
    for _ in range(64):
        seed = (seed * 109 + 89) & 0xFF
        samples.append(seed)
    swaps, passes, n = 0, 0, 63
    while True:
        swapped = False
        for i in range(n):
            if samples[i] > samples[i + 1]:
                samples[i], samples[i + 1] = samples[i + 1], samples[i]
                swapped = True
                swaps += 1
        passes += 1
        n -= 1
        if not swapped or n == 0:
            break
    return {'samples': samples, 'swaps': [swaps], 'passes': [passes], 'median': [samples[32]]}


SEGMENTS = [0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F]


def expect_bcd7seg():
    display, hi, lo = [], [], []
    for value in [0, 7, 42, 255, 1000, 4095, 12345, 65535]:
        digits = [int(c) for c in '%05d' % value]
        blank = True
        for n, d in enumerate(digits):
            blank = blank and d == 0 and n < 4
            display.append(0 if blank else SEGMENTS[d])
        hi.append(digits[1] * 16 + digits[2])
        lo.append(digits[3] * 16 + digits[4])
    return {'display': display, 'bcd_hi': hi, 'bcd_lo': lo}


RECEIVED = (b'S 1 200\rS 2 17\rA 1 100\rX 2 255\rQ 1\rQ 2\rZ 9\rC 1\rS 9 4\rA 3\rS 3 7\r  A 3 250\rQ 3\r'
            b'S 7 99\rX 7 15\rQ 7\rC 2 5\rS\rQ 0\rA 6 1\rA 6 2\rQ 6\r\0')


def expect_cmdparse():
    regs, replies, errors, commands = [0] * 8, [], 0, 0
    text, pos = RECEIVED, 0

    def number(pos):
        while text[pos] == 0x20:
            pos += 1
        start = pos
        num = 0
        while 0x30 <= text[pos] <= 0x39:
            num = (num * 10 + text[pos] - 0x30) & 0xFF
            pos += 1
        return pos, num, pos > start

    while text[pos] != 0:
        while text[pos] == 0x20:
            pos += 1
        cmd = chr(text[pos])
        pos, r, gotr = number(pos + 1)
        pos, v, gotv = number(pos)
        while text[pos] == 0x20:
            pos += 1
        bad = text[pos] != 13 or not gotr or r >= 8
        if not bad:
            if cmd in 'SAX' and gotv:
                regs[r] = {'S': v, 'A': (regs[r] + v) & 0xFF, 'X': regs[r] ^ v}[cmd]
            elif cmd == 'C' and not gotv:
                regs[r] = 0
            elif cmd == 'Q' and not gotv and len(replies) < 16:
                replies.append(regs[r])
            else:
                bad = True
        errors += bad
        commands += not bad
        while text[pos] not in (13, 0):
            pos += 1
        if text[pos] == 13:
            pos += 1
    return {'regs': regs, 'replies': replies, 'nreply': [len(replies)], 'errors': [errors],
            'commands': [commands]}


def expect_ticks():
    changes = [s % 60 for s in range(1, 121)]
    hist = [0] * 16
    for n, s in enumerate(changes):
        hist[n & 15] = s
    return {'ticks': [1200], 'sub': [0], 'sec': [0], 'min': [2], 'seen': [len(changes)], 'hist': hist}


def expect_isqrt():
    ring, total, k, roots, means = [0] * 4, 0, 0, [], []
    for value in [0, 1, 2, 99, 100, 1000, 4096, 9999, 20000, 32767, 40000, 50625, 60000, 65025, 65535, 12345]:
        root = math.isqrt(value)
        roots.append(root)
        total += root - ring[k]
        ring[k] = root
        k = (k + 1) & 3
        means.append(total // 4)
    return {'roots': roots, 'means': means}


TASKS = [
    # name, the result variables (name, 'byte' or 'word', elements), expected values
    ('crc16', [('crc_bit', 'word', 1), ('crc_nib', 'word', 1)], expect_crc16),
    ('sort', [('samples', 'byte', 64), ('swaps', 'word', 1), ('passes', 'byte', 1), ('median', 'byte', 1)],
     expect_sort),
    ('bcd7seg', [('display', 'byte', 40), ('bcd_hi', 'byte', 8), ('bcd_lo', 'byte', 8)], expect_bcd7seg),
    ('cmdparse', [('regs', 'byte', 8), ('replies', 'byte', 6), ('nreply', 'byte', 1), ('errors', 'byte', 1),
                  ('commands', 'byte', 1)], expect_cmdparse),
    ('ticks', [('ticks', 'word', 1), ('sub', 'byte', 1), ('sec', 'byte', 1), ('min', 'byte', 1),
               ('seen', 'byte', 1), ('hist', 'byte', 16)], expect_ticks),
    ('isqrt', [('roots', 'byte', 16), ('means', 'byte', 16)], expect_isqrt),
]


# ---------------------------------------------------------------------------
# Files the compilers write
# ---------------------------------------------------------------------------

def hex_image(path):
    """Intel HEX -> {address: byte}; data records only, later records win."""
    image = {}
    for line in open(path):
        line = line.strip()
        if not line.startswith(':'):
            continue
        raw = bytes.fromhex(line[1:])
        count, address, kind = raw[0], (raw[1] << 8) | raw[2], raw[3]
        if kind == 0:
            for n in range(count):
                image[address + n] = raw[4 + n]
    return image


def ember_exit_loops(image):
    """Where the exit loop ORL PCON,#3; SJMP back (43 87 03 80 fb) stands."""
    pattern = [0x43, 0x87, 0x03, 0x80, 0xFB]
    return [a for a in sorted(image) if all(image.get(a + n) == b for n, b in enumerate(pattern))]


def ember_symbols(listing):
    """name -> (space, address) from the symbol tables of a -lcs listing; a
    name listed twice keeps its last entry, the main body's, which comes last."""
    symbols = {}
    for m in re.finditer(r'^\s*-?var\s+\w+\s+(data|idata|xdata|code)\s+([0-9a-f]{4})\s+(\w+)', listing,
                         re.M):
        space = {'data': 'iram', 'idata': 'iram', 'xdata': 'xram', 'code': 'rom'}[m.group(1)]
        symbols[m.group(3).lower()] = (space, int(m.group(2), 16))
    return symbols


def sdcc_map(path):
    """The code areas (name -> range of addresses) and the globals (name ->
    (space, address)) of an SDCC linker map."""
    areas, symbols = {}, {}
    area = None
    for line in open(path):
        m = re.match(r'^(\w+)\s+([0-9A-F]{8})\s+([0-9A-F]{8}) =\s+(\d+)\. bytes \(([^)]*)\)', line)
        if m:
            area = m.group(1)
            if 'CODE' in m.group(5).split(','):
                start = int(m.group(2), 16)
                areas[area] = range(start, start + int(m.group(3), 16))
            continue
        m = re.match(r'^(?:[A-Z]:)?\s+([0-9A-F]{8})\s+(_\w+)', line)
        if m and area:
            space = 'xram' if area.startswith('X') or area == 'PSEG' else 'rom' if area in areas else 'iram'
            symbols[m.group(2)] = (space, int(m.group(1), 16))
    return areas, symbols


# ---------------------------------------------------------------------------
# Running s51
# ---------------------------------------------------------------------------

def simulate(folder, hex_name, stops, ends, dumps):
    """Runs the image from reset; stops at each address of stops (in this
    order, each once) and then at one of ends. Returns the clocks at each
    stop, where the last stop was, and the dumped bytes {(space, address): [..]}."""
    commands = ['set option analyzer false', 'file "%s"' % hex_name]
    commands += ['break 0x%04x' % a for a in list(stops) + list(ends)]
    for _ in range(len(stops) + 1):
        commands += ['run', 'state']
    for space, first, count in dumps:
        digits = 2 if space == 'iram' else 4
        commands.append('dump /h %s 0x%0*x 0x%0*x 16' % (space, digits, first, digits, first + count - 1))
    commands.append('quit')
    with open(os.path.join(folder, 'cmds.txt'), 'w') as f:
        f.write('\n'.join(commands) + '\n')
    out = subprocess.run(['s51', '-t', '8052', '-b', '-C', 'cmds.txt'], cwd=folder, capture_output=True,
                         text=True, timeout=S51_SECONDS).stdout
    clocks = [int(x) for x in re.findall(r'Total time since last reset=.*\((\d+) clks\)', out)]
    places = [int(x, 16) for x in re.findall(r'^Stop at 0x([0-9a-fA-F]+)', out, re.M)]
    dumped = {}
    for space, first, count in dumps:
        digits = 2 if space == 'iram' else 4
        values = []
        for m in re.finditer(r'^0x([0-9a-f]+)((?: [0-9a-f]{2})+)', out, re.M):
            address = int(m.group(1), 16)
            if len(m.group(1)) == digits and first <= address < first + count:
                for n, b in enumerate(m.group(2).split()):
                    if address + n < first + count and len(values) == address + n - first:
                        values.append(int(b, 16))
        dumped[(space, first)] = values
    return clocks, places, dumped


def read_results(results, dumped, where):
    """The values of the result variables from the dumped memory."""
    values = {}
    for name, kind, count in results:
        space, address = where[name]
        raw = dumped[(space, address)]
        if kind == 'word':
            # the low byte lies first, for both compilers
            values[name] = [raw[2 * n] | (raw[2 * n + 1] << 8) for n in range(len(raw) // 2)]
        else:
            values[name] = raw
    return values


def dump_ranges(results, where):
    return [(where[name][0], where[name][1], count * (2 if kind == 'word' else 1))
            for name, kind, count in results]


# ---------------------------------------------------------------------------
# One task with one compiler
# ---------------------------------------------------------------------------

class BuildError(Exception):
    pass


def run_ember(ember, options, task, folder):
    name, results, _ = task
    shutil.copy(os.path.join(FIRMWARE, name + '.pas'), folder)
    done = subprocess.run([ember] + options + ['-lcs', name + '.pas'], cwd=folder, capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise BuildError('ember %s %s.pas failed:\n%s%s' % (' '.join(options), name, done.stdout, done.stderr))
    image = hex_image(os.path.join(folder, name + '.hex'))
    ends = ember_exit_loops(image)
    if not ends:
        raise BuildError('%s.hex holds no exit loop' % name)
    symbols = ember_symbols(open(os.path.join(folder, name + '.lst')).read())
    missing = [n for n, _, _ in results if n.lower() not in symbols]
    if missing:
        raise BuildError('%s.pas lacks the result variables %s' % (name, ', '.join(missing)))
    where = {n: symbols[n.lower()] for n, _, _ in results}
    clocks, places, dumped = simulate(folder, name + '.hex', [], ends, dump_ranges(results, where))
    if not places or places[-1] not in ends:
        raise BuildError('%s (ember) did not reach its end' % name)
    return {'bytes': len(image), 'cycles': clocks[-1] // CLOCKS_PER_CYCLE,
            'values': read_results(results, dumped, where)}


def run_sdcc(task, folder):
    name, results, _ = task
    shutil.copy(os.path.join(FIRMWARE, name + '.c'), folder)
    done = subprocess.run(['sdcc', '-mmcs51', name + '.c'], cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        raise BuildError('sdcc -mmcs51 %s.c failed:\n%s%s' % (name, done.stdout, done.stderr))
    image = hex_image(os.path.join(folder, name + '.ihx'))
    areas, symbols = sdcc_map(os.path.join(folder, name + '.map'))
    # The vector table reserves room between its jumps that the HEX file
    # leaves empty, so the bytes are counted in the image, area by area.
    outside = [a for a in image if not any(a in r for r in areas.values())]
    if outside:
        raise BuildError('%s: the byte at 0x%04x lies in no code area of the map' % (name, outside[0]))
    startup = sum(1 for a in image if any(a in areas[n] for n in SDCC_STARTUP_AREAS if n in areas))
    missing = [n for n in ['_main', '_bench_end'] + ['_' + r[0] for r in results] if n not in symbols]
    if missing:
        raise BuildError('%s.c lacks %s' % (name, ', '.join(missing)))
    where = {n: symbols['_' + n] for n, _, _ in results}
    main, end = symbols['_main'][1], symbols['_bench_end'][1]
    clocks, places, dumped = simulate(folder, name + '.ihx', [main], [end], dump_ranges(results, where))
    if len(places) < 2 or places[0] != main or places[-1] != end:
        raise BuildError('%s (sdcc) did not reach main and then _bench_end' % name)
    return {'bytes': len(image), 'program bytes': len(image) - startup,
            'cycles': clocks[-1] // CLOCKS_PER_CYCLE,
            'program cycles': (clocks[-1] - clocks[0]) // CLOCKS_PER_CYCLE,
            'values': read_results(results, dumped, where)}


def wrong_results(expected, values):
    """A line for each result variable whose value is not the expected one."""
    lines = []
    for name, want in expected.items():
        got = values.get(name)
        if got != want:
            lines.append('    %s: expected %s, got %s' % (name, show(want), show(got)))
    return lines


def show(values):
    if values is None:
        return 'nothing'
    return '[' + ' '.join('0x%x' % v for v in values) + ']' if len(values) != 1 else '0x%x' % values[0]


# ---------------------------------------------------------------------------
# The table
# ---------------------------------------------------------------------------

def print_table(rows, extra):
    columns = [('task', 10), ('ember B', 8), ('cycles', 8)]
    if extra is not None:
        columns += [(extra + ' B', 8), ('cycles', 8)]
    columns += [('sdcc B', 7), ('prog B', 7), ('cycles', 8), ('prog cyc', 8)]
    width = [w for _, w in columns]

    def line(cells):
        print('  '.join(('%-*s' if n == 0 else '%*s') % (width[n], c) for n, c in enumerate(cells)))

    line([c for c, _ in columns])
    totals = [0] * (len(columns) - 1)
    for row in rows:
        line([row[0]] + ['%d' % v for v in row[1:]])
        totals = [t + v for t, v in zip(totals, row[1:])]
    line(['total'] + ['%d' % v for v in totals])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--ember', default=os.path.join(ROOT, 'build', 'ember'))
    parser.add_argument('--ember-options', default='', help='options for the second Ember column, e.g. -O')
    parser.add_argument('--keep', help='build and run in this folder and keep its files (listings, maps)')
    parser.add_argument('tasks', nargs='*', help='only these tasks')
    args = parser.parse_args()
    for tool in ('sdcc', 's51'):
        if not shutil.which(tool):
            sys.exit('%s is missing: install the Debian packages sdcc and sdcc-ucsim' % tool)
    ember = os.path.abspath(args.ember)
    if not os.access(ember, os.X_OK):
        sys.exit('%s is missing: build it first (see bench/README.md)' % ember)
    extra = shlex.split(args.ember_options)
    unknown = [t for t in args.tasks if t not in [task[0] for task in TASKS]]
    if unknown:
        sys.exit('no such task: %s' % ', '.join(unknown))
    tasks = [t for t in TASKS if not args.tasks or t[0] in args.tasks]

    rows, wrong = [], False
    with tempfile.TemporaryDirectory() as scratch:
        top = os.path.abspath(args.keep) if args.keep else scratch
        for task in tasks:
            name, _, expect = task
            expected = expect()
            runs = [('ember', lambda f: run_ember(ember, [], task, f))]
            if extra:
                runs.append(('ember ' + ' '.join(extra), lambda f: run_ember(ember, extra, task, f)))
            runs.append(('sdcc', lambda f: run_sdcc(task, f)))
            measured = {}
            for label, run in runs:
                folder = os.path.join(top, name, label.replace(' ', '_'))
                os.makedirs(folder, exist_ok=True)
                try:
                    measured[label] = run(folder)
                except (BuildError, subprocess.TimeoutExpired) as e:
                    print('%s, %s: %s' % (name, label, e), file=sys.stderr)
                    sys.exit(2)
                lines = wrong_results(expected, measured[label]['values'])
                if lines:
                    wrong = True
                    print('%s, %s: WRONG RESULT' % (name, label))
                    print('\n'.join(lines))
            row = [name, measured['ember']['bytes'], measured['ember']['cycles']]
            if extra:
                e = measured['ember ' + ' '.join(extra)]
                row += [e['bytes'], e['cycles']]
            s = measured['sdcc']
            row += [s['bytes'], s['program bytes'], s['cycles'], s['program cycles']]
            rows.append(row)
    print_table(rows, ' '.join(extra) if extra else None)
    print('B: code bytes in the HEX file; cycles: machine cycles from reset to the end;')
    print('prog: SDCC without its start-up (bytes: less vectors and C start-up; cycles: from main)')
    if wrong:
        print('some results are wrong (see above)')
    sys.exit(1 if wrong else 0)


if __name__ == '__main__':
    main()
