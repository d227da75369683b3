#!/usr/bin/env python3
"""Compiles every program the repository holds with two ember binaries and
compares what they do: exit status, standard output and error, the HEX file
and the full listing (-lcst), under no -j, -j 1 and -j 2.

The programs: examples/*.pas, every program of tests/sim/*.sim, the input
files of every case in tests/programs/*.cases (compiled with the case's own
arguments, without its -j and listing options, which this script sets), the
benchmark program bench/gen_program.py writes, and, with --random N, the
first N programs of the random tester (seeds from --seed).

Usage (from the worktree):
  tools/bytecmp.py OLD_EMBER NEW_EMBER [--random N] [--seed S] [--quiet]
                   [--options OPTS]
--options adds OPTS (split at blanks, e.g. --options=-O) to every compile of
both binaries: the check that a change leaves -O's code as it was.
Prints one line per differing compile (the program, the options, what
differs) and ends with "compiles: N, same: M, differing: K". Exit status 0
when nothing differs, 1 otherwise. Both binaries must find the device files
(a build folder's ember does). A message that names the work folder is
compared with the folder's name taken out.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
POLICIES = [[], ['-j1'], ['-j2']]


def sim_programs():
    for name in sorted(os.listdir(os.path.join(ROOT, 'tests', 'sim'))):
        if not name.endswith('.sim'):
            continue
        text = open(os.path.join(ROOT, 'tests', 'sim', name), encoding='utf-8').read()
        for i, block in enumerate(re.split(r'^=== .*$', text, flags=re.M)[1:]):
            source = block.split('\n---\n')[0].lstrip('\n')
            yield '%s#%d' % (name, i + 1), {'prog.pas': source}, ['prog.pas']


def case_programs():
    folder = os.path.join(ROOT, 'tests', 'programs')
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.cases'):
            continue
        text = open(os.path.join(folder, name), encoding='utf-8', errors='surrogateescape').read()
        for i, case in enumerate(re.split(r'^=== .*$', text, flags=re.M)[1:]):
            files, args = {}, None
            for kind, body in re.findall(r'^--- (.*)\n((?:(?!--- ).*\n?)*)', case, flags=re.M):
                words = kind.split()
                if words[0] == 'input' and len(words) > 1:
                    files[words[1]] = body
                elif words[0] == 'args':
                    args = body.split('\n')[0].split()
            if not files:
                continue
            if args is None:
                if len(files) != 1:
                    continue
                args = list(files)
            # The script sets the jump policy and the listing itself.
            args = [a for a in args if not re.match(r'^-j[12]?$', a)]
            yield '%s#%d' % (name, i + 1), files, args


def example_programs():
    folder = os.path.join(ROOT, 'examples')
    for name in sorted(os.listdir(folder)):
        if name.endswith('.pas'):
            yield 'examples/' + name, {name: open(os.path.join(folder, name), encoding='utf-8').read()}, [name]


def bench_program():
    sys.path.insert(0, os.path.join(ROOT, 'bench'))
    import gen_program
    yield 'bench program (641 procedures)', {'bench.pas': gen_program.pascal_program(641)}, ['bench.pas']


def random_programs(count, seed):
    sys.path.insert(0, os.path.join(ROOT, 'tests', 'random'))
    import ember_random
    for s in range(seed, seed + count):
        _, source, _, _ = ember_random.make(s)
        yield 'random seed %d' % s, {'r.pas': source}, ['r.pas']


def run(ember, files, args, folder):
    os.makedirs(folder)
    for name, text in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8', errors='surrogateescape') as f:
            f.write(text)
    out = subprocess.run([ember] + args, cwd=folder, capture_output=True, stdin=subprocess.DEVNULL,
                         timeout=60)
    # The work folder and the device files' folder beside the binary differ
    # from run to run and from binary to binary.
    places = [(folder.encode(), b'<dir>'), (os.path.dirname(ember).encode(), b'<bin>')]

    def neutral(data):
        for place, name in places:
            data = data.replace(place, name)
        return data
    result = {'status': out.returncode, 'stdout': neutral(out.stdout), 'stderr': neutral(out.stderr)}
    for name in sorted(os.listdir(folder)):
        if name.endswith(('.hex', '.lst')):
            result[name] = neutral(open(os.path.join(folder, name), 'rb').read())
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('old')
    parser.add_argument('new')
    parser.add_argument('--random', type=int, default=0, help='random tester programs to add')
    parser.add_argument('--seed', type=int, default=1, help='first random seed')
    parser.add_argument('--quiet', action='store_true', help='print only the summary')
    parser.add_argument('--options', default='', help='options for every compile of both, e.g. --options=-O')
    args = parser.parse_args()
    old, new = os.path.abspath(args.old), os.path.abspath(args.new)
    sources = [example_programs(), sim_programs(), case_programs(), bench_program()]
    if args.random:
        sources.append(random_programs(args.random, args.seed))
    total = same = 0
    work = tempfile.mkdtemp(prefix='bytecmp-')
    try:
        for source in sources:
            for title, files, cargs in source:
                for policy in POLICIES:
                    full = ['-lcst'] + policy + args.options.split() + cargs
                    total += 1
                    a = run(old, files, full, os.path.join(work, 'w%d' % total))
                    b = run(new, files, full, os.path.join(work, 'w%d' % total + 'n'))
                    # Both ran in folders of the same name length: <dir> hides the name.
                    if a == b:
                        same += 1
                        continue
                    what = sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))
                    if not args.quiet:
                        print('%s [%s]: %s' % (title, ' '.join(full), ', '.join(what)))
    finally:
        shutil.rmtree(work)
    print('compiles: %d, same: %d, differing: %d' % (total, same, total - same))
    return 0 if same == total else 1


if __name__ == '__main__':
    sys.exit(main())
