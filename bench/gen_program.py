#!/usr/bin/env python3
"""Writes one benchmark program in Ember's language and the same-shaped
program in C, for comparing the two compilers on equal work.

usage: gen_program.py PROCEDURES OUT.pas OUT.c

Each procedure runs assignments, an IF, a WHILE with array stores and a
CASE over global byte variables in internal RAM, and calls the previous
one within a chain of CHAIN procedures; the main body calls the last of
each chain, so nothing is dead code and the calls nest no deeper than the
stack below the variables allows. With 641 procedures the code ends just below
0x10000, the most that fits; the C program keeps the same variables in the
same memories (__data, __idata) for SDCC.
"""
import sys

GLOBALS = 40
ARRAY = 32
CHAIN = 8


def calls_previous(i):
    return i % CHAIN != 0


def chain_ends(n):
    return [i for i in range(n) if i % CHAIN == CHAIN - 1 or i == n - 1]


def glob(i, k):
    return "g%d" % ((i * 7 + k) % GLOBALS)


def pascal_procedure(i):
    a, b, c, d, e = (glob(i, k) for k in range(5))
    call = "  n := k;\n  p%d;\n" % (i - 1) if calls_previous(i) else ""
    return (
        "PROCEDURE p%d;\n"
        "BEGIN\n"
        "  k := n + %d;\n"
        "  %s := %s + k;\n"
        "  IF %s > k THEN %s := %s - 1 ELSE %s := %d;\n"
        "  WHILE k < 20 DO BEGIN\n"
        "    arr[k AND %d] := %s;\n"
        "    INCR(k)\n"
        "  END;\n"
        "  CASE %s OF\n"
        "    1: %s := 2;\n"
        "    2..5: %s := k;\n"
        "  ELSE\n"
        "    %s := 0\n"
        "  END;\n"
        "%s"
        "  total := total + %s\n"
        "END;\n\n"
    ) % (i, i % 200, a, b, c, d, d, e, i % 9, ARRAY - 1, b,
         a, b, c, d, call, e)


def c_procedure(i):
    a, b, c, d, e = (glob(i, k) for k in range(5))
    call = "  n = k;\n  p%d();\n" % (i - 1) if calls_previous(i) else ""
    return (
        "void p%d(void)\n"
        "{\n"
        "  k = n + %d;\n"
        "  %s = %s + k;\n"
        "  if (%s > k) %s = %s - 1; else %s = %d;\n"
        "  while (k < 20) {\n"
        "    arr[k & %d] = %s;\n"
        "    k++;\n"
        "  }\n"
        "  switch (%s) {\n"
        "  case 1: %s = 2; break;\n"
        "  case 2: case 3: case 4: case 5: %s = k; break;\n"
        "  default: %s = 0;\n"
        "  }\n"
        "%s"
        "  total = total + %s;\n"
        "}\n\n"
    ) % (i, i % 200, a, b, c, d, d, e, i % 9, ARRAY - 1, b,
         a, b, c, d, call, e)


def pascal_program(n):
    out = ["{ Benchmark program: %d procedures. }\nPROGRAM bench ([0x0040..0xFFFF] [0x8000..0xFFFF] [0x20..0xBF]);\n\n" % n]
    out += ["VAR g%d : BYTE;\n" % g for g in range(GLOBALS)]
    out.append("VAR arr : ARRAY %d OF BYTE;\n" % ARRAY)
    out.append("VAR n : BYTE;\nVAR k : BYTE;\n")
    out.append("VAR total : WORD;\n\n")
    out += [pascal_procedure(i) for i in range(n)]
    calls = "".join(";\n  p%d" % i for i in chain_ends(n))
    out.append("BEGIN\n  total := 0;\n  n := 1%s\nEND.\n" % calls)
    return "".join(out)


def c_program(n):
    out = ["/* Benchmark program: %d functions. */\n\n" % n]
    out += ["__data unsigned char g%d;\n" % g for g in range(GLOBALS)]
    out.append("__idata unsigned char arr[%d];\n" % ARRAY)
    out.append("__data unsigned char n, k;\n")
    out.append("__data unsigned int total;\n\n")
    out += [c_procedure(i) for i in range(n)]
    calls = "".join("  p%d();\n" % i for i in chain_ends(n))
    out.append("void main(void)\n{\n  total = 0;\n  n = 1;\n%s}\n" % calls)
    return "".join(out)


def main():
    if len(sys.argv) != 4 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        sys.exit("usage: gen_program.py PROCEDURES OUT.pas OUT.c")
    n = int(sys.argv[1])
    with open(sys.argv[2], "w") as f:
        f.write(pascal_program(n))
    with open(sys.argv[3], "w") as f:
        f.write(c_program(n))


if __name__ == "__main__":
    main()
