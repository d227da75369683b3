#!/usr/bin/env python3
"""Random programs for Ember, checked against a reference model of the language.

Each seed gives one random, valid program. A model of the language, written
from the language's rules and independent of the compiler, computes the final
contents of every variable; the program is compiled by ember under each jump
policy, without and with -O, and run in s51 by tests/sim/sim_runner (one .sim
case per program), whose memory must match every time.

The model builds each statement's expression trees as the parser does
(widths as built, both passes of the simplifier with its folding and operand
order), then evaluates every node at its final width: `*`, DIV and MOD work
on bytes where both operands are bytes and on words otherwise (a word divided
by zero gives 0xFFFF), `n IN v` tests bit n of v at v's width (0 past it),
comparisons are unsigned, truth values are 0xFF and 0x00, a
one-byte value stored into a word is widened with zero, except a complement,
whose high byte is the complement of zero (0xFF). `!+` and `!-` appear only
right after a byte sum or difference of two variables, whose carry they take.

Usage (from the worktree; ember and sim_runner from the build folder):
  tests/random/ember_random.py run [--count N] [--seed S] [--jobs J]
        [--policies all|plain|optimised|default|1|2|O|O1|O2] [--reduce] [--log FILE]
  tests/random/ember_random.py show SEED        the program and its checks
  tests/random/ember_random.py reduce SEED [--policies P]
--policies picks the options each program is compiled with: all (the
default) takes no -j, -j 1 and -j 2, each without and with -O; plain the
three without -O, optimised the three with it; default, 1 and 2 one jump
policy, O, O1 and O2 the same under -O.
A disagreement prints the seed, the options, the program and what differed;
--reduce also prints the smallest program that still fails the same way
under the options that failed; reduce SEED shrinks it under each set of
options of --policies that fails.
Programs refused for the node or register limit are counted apart; they are
no disagreement. A jump that does not reach is one: islands make every jump
reach.

Programs initialise every variable they read (RAM is undefined after reset);
a program that would read undefined memory, write outside its variables,
divide by zero at run time or run too long is replaced by the next try of its
seed, so every seed gives a valid program. The bytes checked are those of the
declared variables, parameters and locals; FOR's hidden counters are not.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import time

# ---------------------------------------------------------------- node kinds
CONST, MEMREAD, MEMSHL, MEMSHR, MEMINC, MEMDEC = 1, 3, 4, 5, 6, 7
LOGNOT, CPL, SHL1 = 10, 11, 13
MEMWRITE, BITSET, BITCLR, BITCPL = 15, 16, 17, 18
ADD, SUB, ADDC, SUBB, AND, OR, XOR, MUL, DIV, MOD = range(19, 29)
BITIS0, BITIS1, EQ, NE, LT, GE = range(29, 35)
MEMUPDATE = {MEMSHL, MEMSHR, MEMINC, MEMDEC, MEMWRITE, BITSET, BITCLR, BITCPL}
NARROWABLE = {CPL, SHL1, ADD, SUB, ADDC, SUBB, AND, OR, XOR, MUL}
BITTESTS = {BITIS0, BITIS1}
COMMUTATIVE = {ADD, ADDC, AND, OR, XOR, MUL, EQ, NE}
SPACE_CODE, SPACE_XDATA, SPACE_DATA, SPACE_REG = 1, 2, 3, 4
BINOPS = {'+': (ADD, 0, 2, 0), '-': (SUB, 0, 2, 0), '!+': (ADDC, 0, 2, 0),
          '!-': (SUBB, 0, 2, 0), 'AND': (AND, 255, 0, 0), 'OR': (OR, 0, 0, 0),
          'XOR': (XOR, 0, 0, 0), '*': (MUL, 2, 0, 0), 'DIV': (DIV, 2, 0, 0),
          'MOD': (MOD, 2, 0, 0), '=': (EQ, 0, 1, 0), '<>': (NE, 0, 1, 0),
          '<': (LT, 0, 1, 0), '>=': (GE, 0, 1, 0), '>': (LT, 0, 1, 1),
          '<=': (GE, 0, 1, 1), 'IN': (BITIS1, 1, 1, 1)}
COMPARISONS = ('=', '<>', '<', '>=', '>', '<=')
MAX_DEPTH = 3  # operators nested in one expression; --depth changes it


class Reject(Exception):
    """The program is not a valid test (reads undefined memory, runs too long, ...)."""


class Node:
    __slots__ = ('kind', 'inw', 'out', 'value', 'left', 'right', 'reg')

    def __init__(self, kind, inw, out, value=0, left=None, right=None):
        self.kind, self.inw, self.out, self.value = kind, inw, out, value
        self.left, self.right, self.reg = left, right, 0


class Tree:
    """The nodes of one statement tree in the order the parser builds them."""

    def __init__(self):
        self.nodes = []

    def new(self, kind, inw, out, swap=0, left=None, right=None):
        if swap:
            left, right = right, left
        if inw == 0:
            inw = max([c.out for c in (left, right) if c] or [0])
        elif inw == 255:
            inw = min(right.out, left.out)
        if out == 0:
            out = inw
        n = Node(kind, inw, out, 0, left, right)
        self.nodes.append(n)
        return n

    def const(self, v):
        v &= 0xFFFF
        n = self.new(CONST, 0, 2 if v > 255 else 1 if v else 0)
        n.value = v
        return n

    def memread(self, space, size, address):
        n = self.new(MEMREAD, 1 if space == SPACE_DATA else 2, size, left=address)
        n.value = space
        return n

    def simplify(self):
        for n in reversed(self.nodes):
            if n.kind == CONST and n.out <= 1:
                n.value &= 0xFF
            if n.kind in MEMUPDATE:
                rl, ll = n.out, n.inw
            elif n.kind in NARROWABLE:
                n.inw = min(n.inw, n.out)
                rl = ll = n.inw
            elif n.kind in BITTESTS:
                rl, ll = 2, n.inw  # the bit number keeps its width
            else:
                rl = ll = n.inw
            if n.right and n.right.out > rl:
                n.right.out = rl
            if n.left and n.left.out > ll:
                n.left.out = ll
        for n in self.nodes:
            n.left, n.right = self.fold(n.left), self.fold(n.right)
            self.label(n)

    def label(self, n):
        k, L, R, own = n.kind, n.left, n.right, False
        if k == CONST:
            n.reg = -2
        elif k == MEMREAD:
            if n.value in (SPACE_CODE, SPACE_XDATA):
                own, n.reg = True, max(0, L.reg)
            elif L.reg < 0:
                n.reg = -1
            else:
                own, n.reg = True, L.reg
        elif k in (LOGNOT, CPL, SHL1):
            own, n.reg = True, max(0, R.reg)
        elif 19 <= k <= 34:
            if k in COMMUTATIVE and ((L.reg < R.reg and L.reg < 0) or (L.reg > R.reg and R.reg >= 0)):
                n.left, n.right = R, L
                L, R = R, L
            n.reg = L.reg if R.reg < 0 else max(L.reg + R.out, R.reg)
            if not (L.kind == CONST and R.kind == CONST):
                self.product_width(n)
            if k in BITTESTS and L.out < n.inw:
                n.inw = max(1, L.out)
            own = True
        else:
            n.reg = 0
        if own:
            n.reg = max(n.reg, 0)

    @staticmethod
    def product_width(n):
        """*, DIV and MOD: bytes where both operands are bytes, else words."""
        if n.kind in (MUL, DIV, MOD):
            word = n.left.out > 1 or n.right.out > 1
            n.inw = 2 if word else 1
            if not word and n.kind != MUL:
                n.out = 1
        return n

    @staticmethod
    def fold_to(n, r):
        if n.out <= 1:
            r &= 0xFF
        n.kind, n.inw, n.value = CONST, 0, r & 0xFFFF
        n.out = 2 if r > 0xFF else 1 if r else 0
        n.left = n.right = None
        return n

    def fold(self, n):
        if n is None:
            return None
        lc = n.left is not None and n.left.kind == CONST
        rc = n.right is not None and n.right.kind == CONST
        if not lc and not rc:
            return n
        lv = n.left.value if lc else None
        rv = n.right.value if rc else None
        k, both = n.kind, lc and rc
        if k == LOGNOT:
            return self.fold_to(n, 0xFF if rv == 0 else 0)
        if k == SHL1:
            return self.fold_to(n, rv * 2)
        if k in (ADD, SUB, XOR):
            if both:
                r = {ADD: lv + rv, SUB: lv - rv, XOR: lv ^ rv}[k]
                return self.fold_to(n, r % 65536)
            return n.left if rc and rv == 0 else n
        if k == AND:
            if both:
                return self.fold_to(n, lv & rv)
            if rc and rv == 0:
                return n.right
            if rc and (rv == 0xFFFF or (rv == 0xFF and n.left.out <= 1)):
                return n.left
            return n
        if k == OR:
            if both:
                return self.fold_to(n, lv | rv)
            if rc and rv == 0:
                return n.left
            if rc and (rv == 0xFFFF or (rv == 0xFF and n.left.out <= 1)):
                return n.right
            return n
        if k == MUL:
            if both:
                return self.fold_to(n, lv * rv)
            if rc and rv == 0:
                return n.right
            if rc and rv == 1:
                return n.left
            return self.product_width(n)
        if k in (DIV, MOD):
            if both:
                if lv == 0:
                    return n.left
                if rv == 0:
                    return self.fold_to(n, 0xFFFFFFFF)
                return self.fold_to(n, lv // rv if k == DIV else lv % rv)
            if rc and rv == 1:
                return n.left if k == DIV else self.fold_to(n, 0)
            if lc and lv == 0:
                return n.left
            return self.product_width(n)
        if k in (EQ, NE, LT, GE):
            if both:
                t = {EQ: lv == rv, NE: lv != rv, LT: lv < rv, GE: lv >= rv}[k]
                return self.fold_to(n, 0xFF if t else 0)
            if k in (LT, GE) and lc:
                if lv == 0xFFFF or (lv == 0xFF and n.inw <= 1):
                    return self.fold_to(n, 0 if k == LT else 0xFF)
                if lv == 0:
                    zero = Node(CONST, 0, 0, 0)
                    zero.reg = -2
                    n.kind = NE if k == LT else EQ
                    n.left, n.right = n.right, zero
            return n
        return n


def mask(width):
    return (1 << (8 * max(width, 1))) - 1


# ------------------------------------------------------------ program model
class Var:
    """A variable, parameter or table. space: data, xdata, code, reg."""

    def __init__(self, name, wide, count=0, space='data', fixed=None, intern=False,
                 byref=False, values=None, alias=None, bits=None):
        self.name, self.wide, self.count, self.space = name, wide, count, space
        self.fixed, self.intern, self.byref, self.values = fixed, intern, byref, values
        self.alias, self.bits = alias, bits  # bits: list of 8 entries, None or (name, inverted)
        self.addr = fixed if fixed is not None else 0
        self.role = ''  # 'ptr' for pointer words, 'ctr' for loop counters

    @property
    def width(self):
        return 2 if self.wide else 1

    @property
    def size(self):
        if self.byref:  # the cell holds the argument's address
            return 2 if self.count else 1
        return self.width * max(self.count, 1)

    @property
    def spacecode(self):
        if self.byref and not self.count:
            return SPACE_DATA
        if self.space == 'data':
            return SPACE_REG if self.fixed is not None and self.fixed > 0x7F and not self.count \
                else SPACE_DATA
        return {'xdata': SPACE_XDATA, 'code': SPACE_CODE, 'reg': SPACE_REG}[self.space]


class Proc:
    def __init__(self, name):
        self.name, self.params, self.locals, self.body = name, [], [], []


class Program:
    def __init__(self):
        self.tables, self.consts, self.vars, self.procs = [], [], [], []
        self.body = []


# Expressions are tuples:
#   ('num', v) ('const', name, v) ('var', ref) ('bin', op, l, r) ('not', x)
#   ('cpl', x) ('addr', ref) ('deref', x, '^' or '@') ('bit', var, position)
# ref = (Var, index expression or None, None / 'LO' / 'HI')
# Statements are lists: [kind, ...] (lists so that the reducer can edit them).


def render_expr(e):
    t = e[0]
    if t == 'num':
        v = e[1]
        return ('0x%X' % v) if v > 9 and e[2] else str(v)
    if t == 'const':
        return e[1]
    if t == 'var':
        return render_ref(e[1])
    if t == 'bin':
        return '(%s %s %s)' % (render_expr(e[2]), e[1], render_expr(e[3]))
    if t == 'not':
        return 'NOT %s' % render_factor(e[1])
    if t == 'cpl':
        return '~%s' % render_factor(e[1])
    if t == 'addr':
        return 'ADDR(%s)' % render_ref(e[1])
    if t == 'deref':
        inner = render_expr(e[1])
        if e[1][0] != 'var' or e[1][1][2] or e[1][1][1]:
            inner = '(%s)' % inner if not inner.startswith('(') else inner
        return inner + e[2]
    if t == 'bit':
        return e[1].bits[7 - e[2]][0]
    raise ValueError(t)


def render_factor(e):
    s = render_expr(e)
    return s if e[0] in ('num', 'const', 'var', 'bin', 'addr', 'bit') else '(%s)' % s


def render_ref(ref):
    var, index, sel = ref
    s = var.name
    if index is not None:
        s += '[%s]' % render_expr(index)
    if sel:
        s += '.' + sel
    return s


def render_stmt(s, ind):
    pad = '  ' * ind
    k = s[0]
    if k == 'assign':
        return pad + '%s := %s' % (render_ref(s[1]), render_expr(s[2]))
    if k == 'pstore':
        return pad + '%s^ := %s' % (render_ref(s[1]), render_expr(s[2]))
    if k == 'inplace':
        return pad + '%s(%s)' % (s[1], render_ref(s[2]))
    if k == 'bitop':
        return pad + '%s(%s, %d)' % (s[1], render_ref(s[2]), s[3])
    if k == 'bitname':
        return pad + '%s(%s)' % (s[1], s[2].bits[7 - s[3]][0])
    if k == 'carry':
        op = s[1]
        return pad + 'BEGIN\n%s  %s := (%s %s %s);\n%s  %s := (%s !%s %s)\n%sEND' % (
            pad, render_ref(s[2]), render_expr(s[3]), op, render_expr(s[4]), pad,
            render_ref(s[5]), render_expr(s[6]), op, render_expr(s[7]), pad)
    if k == 'if':
        then = s[2]
        if s[3] is not None and then[0] != 'block':
            then = ['block', [then]]  # an ELSE would otherwise bind to an inner IF
        text = pad + 'IF %s THEN\n%s' % (render_expr(s[1]), render_stmt(then, ind + 1))
        if s[3] is not None:
            text += '\n%sELSE\n%s' % (pad, render_stmt(s[3], ind + 1))
        return text
    if k == 'while':
        return pad + 'WHILE %s DO\n%s' % (render_expr(s[1]), render_stmt(s[2], ind + 1))
    if k == 'repeat':
        return pad + 'REPEAT\n%s\n%sUNTIL %s' % (render_seq(s[1], ind + 1), pad, render_expr(s[2]))
    if k == 'loop':
        return pad + 'LOOP\n%s\n%sEND' % (render_seq(s[1], ind + 1), pad)
    if k == 'for':
        return pad + 'FOR %s := %s TO %s DO\n%s' % (s[1].name, render_expr(s[2]), render_expr(s[3]),
                                                    render_stmt(s[4], ind + 1))
    if k == 'case':
        text = pad + 'CASE %s OF\n' % render_expr(s[1])
        for labels, body in s[2]:
            ls = ', '.join(str(lo) if lo == hi else '%d..%d' % (lo, hi) for lo, hi in labels)
            text += '%s  %s:\n%s;\n' % (pad, ls, render_stmt(body, ind + 2))
        if s[3] is not None:
            text += '%s  ELSE\n%s\n' % (pad, render_seq(s[3], ind + 2))
        return text + pad + 'END'
    if k == 'block':
        return pad + 'BEGIN\n%s\n%sEND' % (render_seq(s[1], ind + 1), pad)
    if k == 'call':
        proc, args = s[1], s[2]
        if not args:
            return pad + proc.name
        return pad + '%s(%s)' % (proc.name, ', '.join(
            render_ref(a) if p.byref else render_expr(a) for p, a in zip(proc.params, args)))
    if k in ('break', 'continue', 'return'):
        return pad + k.upper()
    raise ValueError(k)


def render_seq(seq, ind):
    return ';\n'.join(render_stmt(s, ind) for s in seq) if seq else '  ' * ind


def render_decl_var(v, ind=0):
    pad = '  ' * ind
    place = ''
    if v.alias is not None:
        place = ' [%s]' % v.alias.name
    elif v.fixed is not None:
        place = ' [0x%X]' % v.fixed
    if v.bits is not None:
        ent = ''.join(' *' if b is None else (' !' + b[0] if b[1] else ' ' + b[0]) for b in v.bits)
        return pad + 'VAR %s%s : [%s ];' % (v.name, place, ent)
    typ = 'WORD' if v.wide else 'BYTE'
    if v.count:
        typ = 'ARRAY %d OF %s' % (v.count, typ)
    if v.space == 'xdata':
        typ += ' EXTERN'
    elif v.intern:
        typ += ' INTERN'
    return pad + 'VAR %s%s : %s;' % (v.name, place, typ)


def render_program(p):
    out = ['PROGRAM r;']
    for t in p.tables:
        place = ' [0x%X]' % t.fixed if t.fixed is not None else ''
        out.append('TABLE %s%s : ARRAY %d OF %s = [%s];' % (
            t.name, place, t.count, 'WORD' if t.wide else 'BYTE', ', '.join('0x%X' % v for v in t.values)))
    for name, v in p.consts:
        out.append('CONST %s = 0x%X;' % (name, v))
    for v in p.vars:
        out.append(render_decl_var(v))
    for proc in p.procs:
        params = []
        for q in proc.params:
            typ = 'WORD' if q.wide else 'BYTE'
            if q.count:
                typ = '%s %d OF %s' % ('TABLE' if q.space == 'code' else 'ARRAY', q.count, typ)
            params.append('%s%s : %s' % ('VAR ' if q.byref else '', q.name, typ))
        out.append('PROCEDURE %s%s;' % (proc.name, ' (%s)' % '; '.join(params) if params else ''))
        for v in proc.locals:
            out.append(render_decl_var(v, 1))
        out.append('BEGIN\n%s\nEND;' % render_seq(proc.body, 1))
    out.append('BEGIN\n%s\nEND.' % render_seq(p.body, 1))
    return '\n'.join(out) + '\n'


# ------------------------------------------------------------- allocation
def walk_stmts(seq):
    for s in seq:
        yield s
        k = s[0]
        if k == 'if':
            yield from walk_stmts([s[2]] + ([s[3]] if s[3] is not None else []))
        elif k == 'while':
            yield from walk_stmts([s[2]])
        elif k in ('repeat', 'loop', 'block'):
            yield from walk_stmts(s[1])
        elif k == 'for':
            yield from walk_stmts([s[4]])
        elif k == 'case':
            yield from walk_stmts([b for _, b in s[2]])
            if s[3] is not None:
                yield from walk_stmts(s[3])


def allocate(p):
    """Addresses as the compiler hands them out, in the order of the source."""
    state = {'next': 0x20, 'top': 0xC0, 'ext': 0x8000}
    pc = 0x40
    for t in p.tables:
        if t.fixed is None:
            t.addr = pc
            pc += t.size
        else:
            t.addr = t.fixed

    def place(v):
        if v.alias is not None:
            v.addr = v.alias.addr
        elif v.fixed is not None:
            v.addr = v.fixed
        elif v.byref:
            v.addr = state['next']
            state['next'] += v.size
        elif v.space == 'xdata':
            v.addr = state['ext']
            state['ext'] += v.size
        elif v.count and not v.intern:
            state['top'] -= v.size
            v.addr = state['top']
        else:
            v.addr = state['next']
            state['next'] += v.size

    def fors(seq):
        for s in walk_stmts(seq):
            if s[0] == 'for':
                s[5].addr = state['next']
                state['next'] += 1

    for v in p.vars:
        place(v)
    for proc in p.procs:
        for v in proc.params + proc.locals:
            place(v)
        fors(proc.body)
    fors(p.body)
    if state['next'] > 0x70 or state['top'] < 0x80 or state['ext'] > 0x8F00:
        raise Reject('memory')


# --------------------------------------------------------------- evaluator
class Machine:
    """Memory of the 8051 as the program must leave it."""

    def __init__(self, prog):
        self.prog = prog
        self.iram, self.xram, self.code, self.sfr = {}, {}, {}, {}
        self.carry = 0
        self.steps = 0
        self.writable = set()
        for t in prog.tables:
            for i, v in enumerate(t.values):
                if t.wide:
                    self.code[t.addr + 2 * i] = v & 0xFF
                    self.code[t.addr + 2 * i + 1] = v >> 8
                else:
                    self.code[t.addr + i] = v & 0xFF
        for v in all_vars(prog):
            if v.alias is None:
                space = SPACE_DATA if v.byref else v.spacecode
                for i in range(v.size):
                    self.writable.add((space, v.addr + i))

    def cell(self, space, addr):
        if space == SPACE_REG:
            return (self.iram, addr) if addr < 0x80 else (self.sfr, addr)
        if space == SPACE_DATA:
            if addr > 0xFF:
                raise Reject('internal address beyond 0xFF')
            return self.iram, addr
        if space == SPACE_XDATA:
            return self.xram, addr & 0xFFFF
        return self.code, addr & 0xFFFF

    def read(self, space, addr, width):
        v = 0
        for i in range(width):
            mem, a = self.cell(space, addr + i)
            if a not in mem:
                raise Reject('read of undefined memory')
            v |= mem[a] << (8 * i)
        return v

    def write(self, space, addr, width, value, privileged=False):
        for i in range(width):
            mem, a = self.cell(space, addr + i)
            key = (SPACE_DATA if space == SPACE_REG and a < 0x80 else space, a)
            if not privileged and key not in self.writable:
                raise Reject('write outside the variables')
            if mem is self.code:
                raise Reject('write to code')
            mem[a] = (value >> (8 * i)) & 0xFF

    # values
    def opval(self, n):
        return self.val(n) & mask(n.out)

    def eval(self, n, size):
        if n.kind == CPL:
            return ~self.opval(n.right) & mask(size)
        return self.val(n) & mask(size)

    def val(self, n):
        k = n.kind
        if k == CONST:
            return n.value & mask(n.out)
        if k == MEMREAD:
            addr = self.opval(n.left) & (0xFF if n.value == SPACE_DATA else 0xFFFF)
            return self.read(n.value, addr, max(n.out, 1))
        if k == CPL:
            return self.eval(n, n.out)
        if k == LOGNOT:
            return (0xFF if self.opval(n.right) == 0 else 0) & mask(n.out)
        if k == SHL1:
            return (self.opval(n.right) * 2) & mask(n.out)
        if ADD <= k <= XOR:
            a, b = self.opval(n.left), self.opval(n.right)
            r = {ADD: a + b, SUB: a - b, ADDC: a + b + self.carry, SUBB: a - b - self.carry,
                 AND: a & b, OR: a | b, XOR: a ^ b}[k]
            return r & mask(n.out)
        if k in (MUL, DIV, MOD):
            a, b = self.opval(n.left) & mask(n.inw), self.opval(n.right) & mask(n.inw)
            if k == MUL:
                return (a * b) & mask(n.out)
            if b == 0 and n.inw <= 1:
                raise Reject('division by zero')  # what DIV AB leaves
            if b == 0:
                return 0xFFFF & mask(n.out)
            return (a // b if k == DIV else a % b) & mask(n.out)
        if k in (EQ, NE, LT, GE):
            a, b = self.opval(n.left), self.opval(n.right)
            t = {EQ: a == b, NE: a != b, LT: a < b, GE: a >= b}[k]
            return (0xFF if t else 0) & mask(n.out)
        if k in BITTESTS:
            return (0xFF if self.bit(n) else 0) & mask(n.out)
        raise ValueError(k)

    def bit(self, n):
        """A bit test: bit n of the value at its width; none past it."""
        value = self.opval(n.left) & mask(n.inw)
        set_ = (value >> self.opval(n.right)) & 1
        return bool(set_) == (n.kind == BITIS1)

    def truth(self, n):
        k = n.kind
        if k == LOGNOT:
            return not self.truth(n.right)
        if is_jump_chain(n):
            if k == AND:
                return self.truth(n.left) and self.truth(n.right)
            return self.truth(n.left) or self.truth(n.right)
        if k in BITTESTS:
            return self.bit(n)
        return self.opval(n) != 0

    def tick(self):
        self.steps += 1
        if self.steps > 4000:
            raise Reject('runs too long')


def is_truth_value(n):
    """0xFF or 0x00 and nothing else."""
    if n.kind in (EQ, NE, LT, GE, LOGNOT, BITIS0, BITIS1):
        return True
    return n.kind in (AND, OR) and is_truth_value(n.left) and is_truth_value(n.right)


def is_jump_chain(n):
    """A condition's AND or OR with a computed right operand is tested operand
    by operand. For OR that is the same as the bitwise OR; AND is taken so
    only when an operand is a truth value (the AND is then a byte wide), as
    the bitwise AND of two other values, a value and a mask, can be zero
    where neither operand is."""
    if n.kind not in (AND, OR) or n.right is None or n.right.reg < 0:
        return False
    return n.kind == OR or is_truth_value(n.left) or is_truth_value(n.right)


def all_vars(p):
    out = list(p.vars)
    for proc in p.procs:
        out += proc.params + proc.locals
    return out


class Build:
    """Builds the parser's trees for expressions and statement roots."""

    def __init__(self, tree):
        self.t = tree

    def address(self, ref):
        """GetAddress: the address tree of a variable reference; returns (node, width)."""
        var, index, sel = ref
        t = self.t
        space = var.spacecode
        aw = 1 if space == SPACE_DATA else 2
        ew = var.width
        idx = None
        if index is not None:
            idx = self.expr(index)
            if ew == 2:
                idx = t.new(SHL1, 0, aw, right=idx)
        a = t.const(var.addr)
        if var.byref:
            a = t.memread(SPACE_DATA, aw, a)
        if var.wide and sel:
            if sel == 'HI':
                one = t.const(1)
                a = t.new(ADD, aw, 0, left=a, right=one)
            ew = 1
        if idx is not None:
            a = t.new(ADD, aw, 0, left=idx, right=a)
        return a, ew

    def expr(self, e):
        t = self.t
        k = e[0]
        if k == 'num':
            return t.const(e[1])
        if k == 'const':
            return t.const(e[2])
        if k == 'var':
            var = e[1][0]
            a, w = self.address(e[1])
            return t.memread(var.spacecode, w, a)
        if k == 'bin':
            kind, inw, out, swap = BINOPS[e[1]]
            left = self.expr(e[2])
            right = self.expr(e[3])
            n = t.new(kind, inw, out, swap, left=left, right=right)
            if e[1] == 'IN' and n.left.out > 1:
                n.inw = n.left.out  # the value's width
            return n
        if k == 'not':
            return t.new(LOGNOT, 0, 0, right=self.expr(e[1]))
        if k == 'cpl':
            return t.new(CPL, 0, 0, right=self.expr(e[1]))
        if k == 'addr':
            return self.address(e[1])[0]
        if k == 'deref':
            inner = self.expr(e[1])
            return t.memread(SPACE_XDATA if e[2] == '^' else SPACE_CODE, 1, inner)
        if k == 'bit':
            var, pos = e[1], e[2]
            byte = t.memread(var.spacecode, 1, t.const(var.addr & 0xFF))
            num = t.const(pos)
            return t.new(BITIS0 if var.bits[7 - pos][1] else BITIS1, 1, 0, left=byte, right=num)
        raise ValueError(k)


class Flow(Exception):
    pass


class Break(Flow):
    pass


class Continue(Flow):
    pass


class Return(Flow):
    pass


class Evaluator:
    def __init__(self, prog):
        self.p = prog
        self.m = Machine(prog)

    def tree_store(self, build_value, target_space, target_addr_builder, width):
        t = Tree()
        b = Build(t)
        addr = target_addr_builder(b)
        value = build_value(b)
        root = t.new(MEMWRITE, 1 if target_space == SPACE_DATA else 2, width, left=addr, right=value)
        root.value = target_space
        t.simplify()
        return root

    def store(self, root, privileged=False):
        m = self.m
        aw = root.inw
        addr = m.opval(root.left) & mask(aw)
        value = m.eval(root.right, root.out)
        m.write(root.value, addr, root.out, value, privileged)

    def assign(self, ref, e, pointer=False):
        var = ref[0]
        t = Tree()
        b = Build(t)
        a, w = b.address(ref)
        space = var.spacecode
        if pointer:
            a = t.memread(space, 2, a)
            space, w = SPACE_XDATA, 1
        v = b.expr(e)
        root = t.new(MEMWRITE, 1 if space == SPACE_DATA else 2, w, left=a, right=v)
        root.value = space
        t.simplify()
        self.store(root)

    def cond(self, e):
        t = Tree()
        Build(t).expr(e)
        root = t.nodes[-1]
        t.simplify()
        return self.m.truth(root)

    def inplace(self, op, ref):
        t = Tree()
        a, w = Build(t).address(ref)
        space = ref[0].spacecode
        t.simplify()
        m = self.m
        addr = m.opval(a) & mask(1 if space == SPACE_DATA else 2)
        v = m.read(space, addr, w)
        r = {'INCR': v + 1, 'DECR': v - 1, 'SHL': v << 1, 'SHR': v >> 1}[op]
        m.write(space, addr, w, r & mask(w))

    def bitop(self, op, space, addr_node_builder, pos, inverted=False):
        t = Tree()
        a = addr_node_builder(Build(t))
        t.simplify()
        m = self.m
        addr = m.opval(a) & mask(1 if space == SPACE_DATA else 2)
        v = m.read(space, addr, 1)
        if inverted and op != 'CPL':
            op = 'CLR' if op == 'SET' else 'SET'
        bit = 1 << pos
        r = {'SET': v | bit, 'CLR': v & ~bit, 'CPL': v ^ bit}[op]
        m.write(space, addr, 1, r & 0xFF)

    def run(self):
        try:
            self.seq(self.p.body)
        except Return:
            pass
        except (Break, Continue):
            raise Reject('BREAK outside a loop')
        return self.m

    def seq(self, seq):
        for s in seq:
            self.stmt(s)

    def stmt(self, s):
        self.m.tick()
        k = s[0]
        m = self.m
        if k == 'assign':
            self.assign(s[1], s[2])
        elif k == 'pstore':
            self.assign(s[1], s[2], pointer=True)
        elif k == 'inplace':
            self.inplace(s[1], s[2])
        elif k == 'bitop':
            ref = s[2]
            self.bitop(s[1], ref[0].spacecode, lambda b: b.address(ref)[0], s[3])
        elif k == 'bitname':
            var, pos = s[2], s[3]
            self.bitop(s[1], var.spacecode, lambda b: b.t.const(var.addr & 0xFF), pos,
                       var.bits[7 - pos][1])
        elif k == 'carry':
            op = s[1]
            a, b = self.value1(s[3]), self.value1(s[4])
            self.assign(s[2], ('bin', op, s[3], s[4]))
            m.carry = int(a + b > 0xFF) if op == '+' else int(a < b)
            self.assign(s[5], ('bin', '!' + op, s[6], s[7]))
        elif k == 'if':
            if self.cond(s[1]):
                self.stmt(s[2])
            elif s[3] is not None:
                self.stmt(s[3])
        elif k == 'while':
            while self.cond(s[1]):
                m.tick()
                try:
                    self.stmt(s[2])
                except Break:
                    break
                except Continue:
                    continue
        elif k == 'repeat':
            while True:
                m.tick()
                try:
                    self.seq(s[1])
                except Break:
                    break
                except Continue:
                    continue
                if self.cond(s[2]):
                    break
        elif k == 'loop':
            while True:
                m.tick()
                try:
                    self.seq(s[1])
                except Break:
                    break
                except Continue:
                    continue
        elif k == 'for':
            self.for_loop(s)
        elif k == 'case':
            self.case(s)
        elif k == 'block':
            self.seq(s[1])
        elif k == 'call':
            self.call(s[1], s[2])
        elif k == 'break':
            raise Break()
        elif k == 'continue':
            raise Continue()
        elif k == 'return':
            raise Return()
        else:
            raise ValueError(k)

    def value1(self, e):
        t = Tree()
        n = Build(t).expr(e)
        t.simplify()
        return self.m.opval(n) & 0xFF

    def for_loop(self, s):
        var, start, end, body, hidden = s[1], s[2], s[3], s[4], s[5]
        m = self.m
        w = var.width
        space = var.spacecode
        root = self.tree_store(lambda b: b.expr(start), space, lambda b: b.t.const(var.addr), w)
        self.store(root)

        def count(b):
            t = b.t
            e = b.expr(end)
            if start[0] in ('num', 'const'):
                sv = start[1] if start[0] == 'num' else start[2]
                sub = t.const(sv - 1)
            else:
                e = t.new(ADD, w, 0, left=e, right=t.const(1))
                sub = t.memread(space, w, t.const(var.addr))
            return t.new(SUB, 1, 0, left=e, right=sub)
        root = self.tree_store(count, SPACE_DATA, lambda b: b.t.const(hidden.addr), 1)
        self.store(root, privileged=True)
        while True:
            m.tick()
            try:
                self.stmt(body)
            except Break:
                break
            except Continue:
                pass
            v = m.read(space, var.addr, w)
            m.write(space, var.addr, w, (v + 1) & mask(w))
            c = (m.read(SPACE_DATA, hidden.addr, 1) - 1) & 0xFF
            m.write(SPACE_DATA, hidden.addr, 1, c, privileged=True)
            if c == 0:
                break

    def case(self, s):
        t = Tree()
        b = Build(t)
        acc = t.const(0xE0)
        v = b.expr(s[1])
        root = t.new(MEMWRITE, 2, 1, left=acc, right=v)
        root.value = SPACE_REG
        t.simplify()
        sel = self.m.eval(root.right, 1)
        for labels, body in s[2]:
            if any((sel - lo) & 0xFF <= hi - lo for lo, hi in labels):
                self.stmt(body)
                return
        if s[3] is not None:
            self.seq(s[3])

    def call(self, proc, args):
        for q, a in zip(proc.params, args):
            if q.byref:
                root = self.tree_store(lambda b: b.address(a)[0], SPACE_REG,
                                       lambda b: b.t.const(q.addr), q.size)
            else:
                root = self.tree_store(lambda b: b.expr(a), SPACE_REG,
                                       lambda b: b.t.const(q.addr), q.width)
            self.store(root)
        try:
            self.seq(proc.body)
        except Return:
            pass
        except (Break, Continue):
            raise Reject('BREAK outside a loop')


def expectations(prog, m):
    """The expect lines: every defined byte of every variable."""
    cells = {'iram': {}, 'xram': {}, 'sfr': {}}
    for v in all_vars(prog):
        if v.alias is not None:
            continue
        for i in range(v.size):
            a = v.addr + i
            sc = SPACE_DATA if v.byref else v.spacecode
            if sc == SPACE_XDATA:
                if a in m.xram:
                    cells['xram'][a] = m.xram[a]
            elif sc == SPACE_REG and a >= 0x80:
                if a in m.sfr:
                    cells['sfr'][a] = m.sfr[a]
            elif a in m.iram:
                cells['iram'][a] = m.iram[a]
    lines = []
    for space, mem in cells.items():
        run = []
        for a in sorted(mem):
            if run and a != run[-1][0] + 1:
                lines.append(expect_line(space, run))
                run = []
            run.append((a, mem[a]))
        if run:
            lines.append(expect_line(space, run))
    return lines


def expect_line(space, run):
    digits = 4 if space == 'xram' else 2
    return 'expect %s %0*x = %s' % (space, digits, run[0][0], ' '.join('%02x' % b for _, b in run))


# --------------------------------------------------------------- generator
class Gen:
    """One random program; every choice comes from the seed's own generator."""

    def __init__(self, seed):
        self.r = random.Random(seed)
        self.p = Program()
        self.names = 0
        self.scope = []      # variables visible where statements are generated
        self.procs = []      # procedures callable from here
        self.protected = set()

    def name(self, prefix):
        self.names += 1
        return '%s%d' % (prefix, self.names)

    def number(self):
        r = self.r
        c = r.random()
        if c < 0.45:
            v = r.choice([0, 1, 2, 3, 0x7F, 0x80, 0xFE, 0xFF, 0x100, 0x101, 0xFFFF, 0xFFFE, 0x8000])
        elif c < 0.75:
            v = r.randrange(256)
        else:
            v = r.randrange(65536)
        return ('num', v, r.random() < 0.5)

    def small(self, n):
        return ('num', n, False)

    # declarations
    def declare(self):
        r, p = self.r, self.p
        for _ in range(r.randrange(0, 3)):
            wide = r.random() < 0.4
            n = r.randrange(1, 5)
            t = Var(self.name('t'), wide, n, 'code',
                    values=[r.randrange(65536 if wide else 256) for _ in range(n)])
            if r.random() < 0.2:
                t.fixed = 0x1800 + 0x10 * len(p.tables)
            p.tables.append(t)
        for _ in range(r.randrange(0, 3)):
            p.consts.append((self.name('k'), r.choice([0, 1, 0xFF, 0x100, r.randrange(65536)])))
        kinds = ['byte', 'word', 'byte', 'word', 'arr', 'iarr', 'xbyte', 'xword', 'xarr',
                 'fixed', 'xfixed', 'sfr', 'bits', 'alias', 'ptr', 'ctr', 'high']
        fixed_next, xfixed_next, sfrs, high = 0x70, 0x9000, [0x8A, 0x8C, 0x8B, 0x8D], 0xC0
        for _ in range(r.randrange(4, 12)):
            k = r.choice(kinds)
            wide = r.random() < 0.5
            if k in ('byte', 'word'):
                v = Var(self.name('v'), k == 'word')
            elif k == 'arr':
                v = Var(self.name('a'), wide, r.randrange(1, 6))
            elif k == 'iarr':
                v = Var(self.name('a'), wide, r.randrange(1, 5), intern=True)
            elif k in ('xbyte', 'xword'):
                v = Var(self.name('x'), k == 'xword', 0, 'xdata')
            elif k == 'xarr':
                v = Var(self.name('x'), wide, r.randrange(1, 6), 'xdata')
            elif k == 'fixed':
                if fixed_next + 2 > 0x7F:
                    continue
                v = Var(self.name('f'), wide, fixed=fixed_next)
                fixed_next += v.size
            elif k == 'xfixed':
                v = Var(self.name('y'), wide, r.choice([0, 0, 3]), 'xdata', fixed=xfixed_next)
                xfixed_next += 0x10
            elif k == 'sfr':
                if not sfrs:
                    continue
                if sfrs[0] + 1 in sfrs and r.random() < 0.4:  # a word over two timer registers
                    v = Var(self.name('s'), True, 0, 'data', fixed=sfrs.pop(0))
                    sfrs.remove(v.fixed + 1)
                else:
                    v = Var(self.name('s'), False, 0, 'data', fixed=sfrs.pop(0))
            elif k == 'high':  # an array placed above 0x7F: internal memory reached through R0/R1
                if high > 0xF0:
                    continue
                v = Var(self.name('h'), wide, r.randrange(1, 5), fixed=high)
                high += 0x10
            elif k == 'bits':
                names = [None if r.random() < 0.3 else (self.name('b'), r.random() < 0.3) for _ in range(8)]
                v = Var(self.name('n'), False, bits=names)
            elif k == 'alias':
                base = [u for u in p.vars if u.space == 'data' and not u.count and u.fixed is None
                        and u.alias is None and u.bits is None]
                if not base:
                    continue
                v = Var(self.name('l'), False, alias=r.choice(base))
            elif k == 'ptr':
                v = Var(self.name('p'), True)
                v.role = 'ptr'
            else:
                v = Var(self.name('c'), False)
                v.role = 'ctr'
            p.vars.append(v)
        if not any(v.role == 'ctr' for v in p.vars):
            v = Var(self.name('c'), False)
            v.role = 'ctr'
            p.vars.append(v)
        self.scope = list(p.vars)

    # references
    def readable(self):
        return [v for v in self.scope if v.bits is None or self.r.random() < 0.5] + self.p.tables

    def writable(self):
        return [v for v in self.scope if v.space != 'code' and v.role == ''
                and v not in self.protected]

    def index(self, v, depth):
        r = self.r
        c = r.random()
        if c < 0.5:
            return self.small(r.randrange(v.count))
        if c < 0.8:
            return ('bin', 'MOD', self.expr(depth + 1), self.small(v.count))
        return self.expr(depth + 2)

    def ref(self, v, depth, sel_ok=True):
        r = self.r
        index = self.index(v, depth) if v.count else None
        sel = None
        if v.wide and sel_ok and r.random() < 0.25:
            sel = r.choice(['LO', 'HI'])
        return (v, index, sel)

    # expressions
    def expr(self, depth=0):
        r = self.r
        c = r.random()
        if depth >= MAX_DEPTH or c < 0.15:
            return self.leaf(depth)
        if c < 0.7:
            op = r.choice(['+', '-', '+', '-', 'AND', 'OR', 'XOR', '*', 'DIV', 'MOD', 'IN']
                          + list(COMPARISONS))
            left, right = self.expr(depth + 1), self.expr(depth + 1)
            if op == 'IN':
                left = self.bit_number(depth + 1)
            if op in ('*', 'DIV', 'MOD') and r.random() < 0.3:
                left = self.wide(depth + 1)
            if op in ('*', 'DIV', 'MOD', 'IN') and r.random() < 0.3:
                right = self.wide(depth + 1)
            if op in ('DIV', 'MOD') and r.random() < 0.6:
                right = ('bin', 'OR', right, self.small(1))
            if op in COMPARISONS and r.random() < 0.3:
                right = self.neutral(left)  # equal operands, often of different widths
            return ('bin', op, left, right)
        if c < 0.76:
            return self.neutral(self.expr(depth + 1))
        if c < 0.78:
            return ('not', self.expr(depth + 1))
        if c < 0.86:
            return ('cpl', self.expr(depth + 1))
        return self.leaf(depth)

    def wide(self, depth):
        """An operand of 256 or more: a word constant or a word variable."""
        r = self.r
        words = [v for v in self.readable() if v.wide]
        if words and r.random() < 0.6:
            return ('var', self.ref(r.choice(words), depth, sel_ok=False))
        return ('num', r.randrange(256, 65536), r.random() < 0.5)

    def bit_number(self, depth):
        """The n of n IN v: mostly a bit of a byte or a word, at times past
        the value's width or computed at run time."""
        r = self.r
        c = r.random()
        if c < 0.4:
            return self.small(r.randrange(8))
        if c < 0.7:
            return self.small(r.randrange(8, 16))
        if c < 0.8:
            return self.small(r.randrange(16, 24))
        if c < 0.9:
            return ('bin', 'AND', self.expr(depth + 1), self.small(15))
        return self.expr(depth + 1)

    def neutral(self, e):
        """The same value in another form, mostly one that folding removes or narrows."""
        r = self.r
        c = r.randrange(9)
        if c == 0:
            return e
        if c == 1:
            k = r.choice([1, 0x100, 0xFF, r.randrange(65536)])
            return ('bin', '+', e, ('bin', '-', self.small(k), self.small(k)))
        op, k = [('*', 1), ('DIV', 1), ('+', 0), ('-', 0), ('OR', 0), ('XOR', 0), ('AND', 0xFFFF)][c - 2]
        return ('bin', op, e, ('num', k, k > 9))

    def leaf(self, depth):
        r = self.r
        c = r.random()
        if c < 0.25:
            return self.number()
        if c < 0.32 and self.p.consts:
            name, v = r.choice(self.p.consts)
            return ('const', name, v)
        if c < 0.40:
            return self.pointer_read(depth)
        if c < 0.44:
            data = [v for v in self.scope if v.space in ('data', 'xdata') and v.role == '']
            if data:
                v = r.choice(data)
                return ('addr', self.ref(v, depth))
        vs = self.readable()
        v = r.choice(vs)
        return ('var', self.ref(v, depth))

    def pointer_read(self, depth):
        r = self.r
        xs = [v for v in self.scope if v.space == 'xdata']
        ptrs = [v for v in self.scope if v.role == 'ptr']
        if ptrs and r.random() < 0.5:
            return ('deref', ('var', (r.choice(ptrs), None, None)), '^')
        if self.p.tables and (r.random() < 0.5 or not xs):
            t = r.choice(self.p.tables)
            return ('deref', ('bin', '+', ('addr', (t, None, None)), self.small(r.randrange(t.size))), '@')
        if xs:
            x = r.choice(xs)
            return ('deref', ('bin', '+', ('addr', (x, None, None)), self.small(r.randrange(x.size))), '^')
        return self.number()

    # conditions: (expression, has a bit test, is a plain value)
    def cond(self, depth=0):
        r = self.r
        c = r.random()
        if depth < 2 and c < 0.3:
            a, b = self.cond(depth + 1), self.cond(depth + 1)
            if a[2] and b[2]:
                b = (('bin', '<>', b[0], self.small(0)), False, False)
            if (a[1] or b[1]) and (a[2] or b[2]):
                return a
            return (('bin', r.choice(['AND', 'OR']), a[0], b[0]), a[1] or b[1], False)
        if depth < 2 and c < 0.4:
            a = self.cond(depth + 1)
            return (('not', a[0]), a[1], False)
        if c < 0.55:
            return self.bit_test()
        if c < 0.85:
            left = self.expr(1)
            right = self.neutral(left) if r.random() < 0.3 else self.expr(1)
            return (('bin', r.choice(COMPARISONS), left, right), False, False)
        e = self.expr(1)
        if e[0] == 'bin' and e[1] in ('AND', 'OR'):
            e = ('bin', '<>', e, self.small(0))
            return (e, False, False)
        return (e, False, True)

    def bit_test(self):
        r = self.r
        named = [(v, 7 - i) for v in self.scope if v.bits for i, b in enumerate(v.bits) if b]
        if named and r.random() < 0.5:
            v, pos = r.choice(named)
            return (('bit', v, pos), True, False)
        vs = [v for v in self.scope if v.space in ('data', 'xdata') and v.alias is None]
        v = r.choice(vs)
        value = self.expr(1) if r.random() < 0.2 else ('var', self.ref(v, 2))
        return (('bin', 'IN', self.bit_number(2), value), True, False)

    # statements
    def stmts(self, n, depth, loop, proc):
        return [self.stmt(depth, loop, proc) for _ in range(n)]

    def stmt(self, depth, loop, proc):
        r = self.r
        choices = [('assign', 30), ('inplace', 8), ('bitop', 6), ('pstore', 4), ('carry', 3)]
        if depth < 2:
            choices += [('if', 10), ('case', 4), ('loop', 7), ('block', 2)]
        if self.procs:
            choices.append(('call', 6))
        if loop:
            choices.append(('jump', 4))
        if proc or r.random() < 0.1:
            choices.append(('return', 1))
        total = sum(w for _, w in choices)
        x = r.uniform(0, total)
        for kind, w in choices:
            x -= w
            if x <= 0:
                break
        s = getattr(self, 'st_' + kind)(depth, loop, proc)
        return s if s is not None else self.st_assign(depth, loop, proc)

    def st_assign(self, depth, loop, proc):
        v = self.r.choice(self.writable())
        return ['assign', self.ref(v, 1), self.expr(0)]

    def st_inplace(self, depth, loop, proc):
        v = self.r.choice(self.writable())
        return ['inplace', self.r.choice(['INCR', 'DECR', 'SHL', 'SHR']), self.ref(v, 1)]

    def st_bitop(self, depth, loop, proc):
        r = self.r
        op = r.choice(['SET', 'CLR', 'CPL'])
        named = [(v, 7 - i) for v in self.scope if v.bits for i, b in enumerate(v.bits) if b]
        if named and r.random() < 0.5:
            v, pos = r.choice(named)
            return ['bitname', op, v, pos]
        vs = [v for v in self.writable() if v.space in ('data', 'xdata')]
        v = r.choice(vs)
        return ['bitop', op, self.ref(v, 1), r.randrange(8)]

    def st_pstore(self, depth, loop, proc):
        r = self.r
        ptrs = [v for v in self.scope if v.role == 'ptr']
        xs = [v for v in self.scope if v.space == 'xdata']
        if not ptrs or not xs:
            return None
        p, x = r.choice(ptrs), r.choice(xs)
        target = ('bin', '+', ('addr', (x, None, None)), self.small(r.randrange(x.size)))
        return ['block', [['assign', (p, None, None), target], ['pstore', (p, None, None), self.expr(0)]]]

    def st_carry(self, depth, loop, proc):
        r = self.r
        direct = []
        for v in self.scope:
            if v.space == 'data' and not v.count and not v.byref and v.alias is None and v.bits is None \
                    and (v.fixed is None or v.fixed <= 0x7D) and v.role == '' and v not in self.protected:
                direct += [(v, None, s) for s in (['LO', 'HI'] if v.wide else [None])]
        if len(direct) < 2:
            return None
        pick = lambda: ('var', r.choice(direct))
        return ['carry', r.choice(['+', '-']), r.choice(direct), pick(), pick(),
                r.choice(direct), pick(), pick()]

    def st_if(self, depth, loop, proc):
        then = self.body(depth, loop, proc)
        other = self.body(depth, loop, proc) if self.r.random() < 0.5 else None
        return ['if', self.cond()[0], then, other]

    def body(self, depth, loop, proc):
        n = self.r.choice([1, 1, 2])
        seq = self.stmts(n, depth + 1, loop, proc)
        return seq[0] if n == 1 else ['block', seq]

    def st_block(self, depth, loop, proc):
        return ['block', self.stmts(self.r.randrange(1, 3), depth + 1, loop, proc)]

    def st_case(self, depth, loop, proc):
        r = self.r
        arms = []
        for _ in range(r.randrange(1, 4)):
            labels = []
            for _ in range(r.randrange(1, 3)):
                lo = r.randrange(256)
                hi = lo if r.random() < 0.6 else min(255, lo + r.randrange(1, 40))
                labels.append((lo, hi))
            arms.append((labels, self.body(depth, loop, proc)))
        other = self.stmts(r.randrange(1, 3), depth + 1, loop, proc) if r.random() < 0.5 else None
        sel = self.expr(1) if r.random() < 0.7 else self.small(arms[0][0][0][0])
        return ['case', sel, arms, other]

    def st_jump(self, depth, loop, proc):
        kind = self.r.choice(['break', 'continue'])
        return ['if', self.cond()[0], [kind], None]

    def st_return(self, depth, loop, proc):
        return ['if', self.cond()[0], ['return'], None]

    def st_call(self, depth, loop, proc):
        r = self.r
        q = r.choice(self.procs)
        args = []
        for par in q.params:
            if par.byref:
                pool = self.writable() if par.space != 'code' else self.p.tables + \
                    [v for v in self.scope if v.byref and v.space == 'code']
                cands = [v for v in pool if v.spacecode == par.spacecode and v.wide == par.wide
                         and v.bits is None and v.alias is None and (v.count > 0) == (par.count > 0)]
                if not cands:
                    return None
                arg = r.choice(cands)
                args.append((arg, None, None) if par.count else self.ref(arg, 1, sel_ok=False))
            else:
                args.append(self.expr(0))
        return ['call', q, args]

    def st_loop(self, depth, loop, proc):
        r = self.r
        ctrs = [v for v in self.scope if v.role == 'ctr' and v not in self.protected]
        kind = r.choice(['for', 'for', 'while', 'repeat', 'loop'])
        if kind == 'for':
            vs = [v for v in self.writable() if not v.count and not v.byref and v.bits is None
                  and v.alias is None]
            if not vs:
                return None
            v = r.choice(vs)
            self.protected.add(v)
            if r.random() < 0.7:
                start = r.randrange(0, 250)
                s, e = self.small(start), self.small(start + r.randrange(0, 4))
            else:
                s = self.expr(1)
                e = ('bin', '+', s, self.small(r.randrange(0, 3))) if r.random() < 0.7 else self.expr(1)
            bodyst = self.body(depth, True, proc)
            self.protected.discard(v)
            return ['for', v, s, e, bodyst, Var('<for>', False)]
        if not ctrs:
            return None
        c = r.choice(ctrs)
        self.protected.add(c)
        n = self.small(r.randrange(1, 4))
        cref = (c, None, None)
        dec = ['inplace', 'DECR', cref]
        inner = self.stmts(r.randrange(1, 3), depth + 1, True, proc)
        self.protected.discard(c)
        extra = self.cond()[0] if r.random() < 0.3 else None
        if kind == 'while':
            cnd = ('bin', '<>', ('var', cref), self.small(0))
            if extra is not None:
                cnd = ('bin', 'AND', cnd, ('bin', '<>', extra, self.small(0)))
            return ['block', [['assign', cref, n], ['while', cnd, ['block', [dec] + inner]]]]
        if kind == 'repeat':
            cnd = ('bin', '=', ('var', cref), self.small(0))
            if extra is not None:
                cnd = ('bin', 'OR', cnd, ('bin', '<>', extra, self.small(0)))
            return ['block', [['assign', cref, n], ['repeat', [dec] + inner, cnd]]]
        stop = ['if', ('bin', '=', ('var', cref), self.small(0)), ['break'], None]
        return ['block', [['assign', cref, n], ['loop', [dec] + inner + [stop]]]]

    # whole program
    def init_var(self, v):
        r = self.r
        out = []
        if v.alias is not None:
            return out
        if v.role == 'ptr':
            xs = [x for x in self.p.vars if x.space == 'xdata']
            if xs:
                x = r.choice(xs)
                return [['assign', (v, None, None), ('bin', '+', ('addr', (x, None, None)),
                                                     self.small(r.randrange(x.size)))]]
        for i in range(max(v.count, 1)):
            idx = self.small(i) if v.count else None
            out.append(['assign', (v, idx, None), self.number()])
        return out

    def program(self):
        r, p = self.r, self.p
        self.declare()
        for _ in range(r.randrange(0, 3)):
            proc = Proc(self.name('q'))
            for _ in range(r.randrange(0, 3)):
                par = Var(self.name('m'), r.random() < 0.5, byref=r.random() < 0.4)
                if par.byref and r.random() < 0.4:  # an array or table passed by its address
                    par.count = r.randrange(1, 4)
                    par.space = r.choice(['xdata', 'code'])
                proc.params.append(par)
            for _ in range(r.randrange(0, 2)):
                proc.locals.append(Var(self.name('o'), r.random() < 0.5))
            outer = self.scope
            self.scope = outer + proc.params + proc.locals
            init = [s for v in proc.locals for s in self.init_var(v)]
            proc.body = init + self.stmts(r.randrange(1, 4), 0, False, True)
            self.scope = outer
            p.procs.append(proc)
            self.procs.append(proc)
        init = [s for v in p.vars for s in self.init_var(v)]
        p.body = init + self.stmts(r.randrange(2, 8), 0, False, False)
        return p


def model(p):
    """Allocates and evaluates; returns the source text and the expect lines, or raises Reject."""
    allocate(p)
    m = Evaluator(p).run()
    return render_program(p), expectations(p, m)


def make(seed):
    """The program of one seed; seeds whose program is no valid test try again with a derived seed."""
    for attempt in range(50):
        try:
            p = Gen(seed * 1000 + attempt).program()
            source, checks = model(p)
            return p, source, checks, attempt
        except (Reject, IndexError):  # IndexError: nothing left to choose from
            continue
    raise RuntimeError('seed %d gives no valid program' % seed)


# ------------------------------------------------------------------ runner
# Each jump policy as it is and under -O, which must compute the same.
POLICIES = {'default': [[]], '1': [['-j', '1']], '2': [['-j', '2']],
            'O': [['-O']], 'O1': [['-O', '-j', '1']], 'O2': [['-O', '-j', '2']]}
POLICIES['plain'] = POLICIES['default'] + POLICIES['1'] + POLICIES['2']
POLICIES['optimised'] = POLICIES['O'] + POLICIES['O1'] + POLICIES['O2']
POLICIES['all'] = POLICIES['plain'] + POLICIES['optimised']


def sim_case(title, source, checks, argsets):
    lines = ['=== ' + title, source.rstrip('\n'), '---']
    lines += ['args ' + ' '.join(a) if a else 'args' for a in argsets] if len(argsets) > 1 or argsets[0] else []
    return '\n'.join(lines + checks) + '\n'


def classify(text):
    """The kind of a failure, from sim_runner's report of one case."""
    if 'did not compile' in text:
        if '(status 127)' in text:  # the compiler itself could not be started
            return 'harness: ember not run'
        limit = re.search(r'Die interne Grenze "(\w+)"', text)
        if limit:  # an expression too big for the node pool or the registers
            return 'refused: limit ' + limit.group(1)
        return 'compile: ' + first_message(text)
    if 'did not reach the exit loop' in text:
        return 'no exit'
    if 'expected' in text and 'actual' in text:
        return 'memory'
    return 'other'


def first_message(text):
    for line in text.splitlines():
        line = line.strip()
        if line and 'did not compile' not in line and not line.startswith('with'):
            return re.sub(r'^[^:]*:\d+:\d+:\s*', '', line)[:120]
    return '?'


def split_policies(text):
    """Per set of options, the part of a report that belongs to it."""
    parts, current = {}, None
    for line in text.splitlines():
        m = re.match(r'^ with (no options|.*):$', line)
        if m:
            current = '' if m.group(1) == 'no options' else m.group(1)
            parts[current] = ''
        elif current is not None:
            parts[current] += line + '\n'
    return parts or {None: text}


def run_sim(cases, ember, runner, workdir, jobs=1):
    """Runs (title, sim text) cases; returns {title: failure report}."""
    chunks = [cases[i::jobs] for i in range(jobs)]
    procs = []
    for i, chunk in enumerate(chunks):
        if not chunk:
            continue
        path = os.path.join(workdir, 'batch%d.sim' % i)
        with open(path, 'w') as f:
            f.write('\n'.join(text for _, text in chunk))
        procs.append(subprocess.Popen([runner, ember, path], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, cwd=workdir))
    failures = {}
    for proc in procs:
        out, _ = proc.communicate()
        title, body = None, []
        for line in out.splitlines() + ['FAIL end: x']:
            m = re.match(r'^FAIL .*?:\d+: (.*)$', line)
            if m or re.match(r'^\d+ passed, \d+ failed$', line):
                if title is not None:
                    failures[title] = '\n'.join(body)
                title, body = (m.group(1) if m else None), []
            elif title is not None:
                body.append(line)
        failures.pop('x', None)
        if proc.returncode not in (0, 1):
            failures['(runner)'] = out[-2000:]
    return failures


def find_tools(args):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ember = args.ember or os.path.join(root, 'build', 'ember')
    runner = args.runner or os.path.join(root, 'build', 'tests', 'sim_runner')
    for tool in (ember, runner):
        if not os.access(tool, os.X_OK):
            sys.exit('%s: not found; build it first (cmake --build build) or name it with --ember/--runner'
                     % tool)
    return os.path.abspath(ember), os.path.abspath(runner)


def cmd_run(args):
    global MAX_DEPTH
    MAX_DEPTH = args.depth
    ember, runner = find_tools(args)
    argsets = POLICIES[args.policies]
    started = time.time()
    totals = {'programs': 0, 'runs': 0}
    found = {}
    disagreements = []
    with tempfile.TemporaryDirectory(prefix='ember_random.') as work:
        seed = args.seed
        end = args.seed + args.count
        while seed < end and (args.minutes is None or time.time() - started < 60 * args.minutes):
            batch = list(range(seed, min(end, seed + args.batch)))
            seed = batch[-1] + 1
            cases, sources = [], {}
            for s in batch:
                p, source, checks, _ = make(s)
                sources['seed %d' % s] = (s, source, checks)
                cases.append(('seed %d' % s, sim_case('seed %d' % s, source, checks, argsets)))
            failures = run_sim(cases, ember, runner, work, args.jobs)
            if '(runner)' in failures:
                print('sim_runner failed:\n' + failures['(runner)'])
                return 2
            totals['programs'] += len(batch)
            totals['runs'] += len(batch) * len(argsets)
            for title, text in sorted(failures.items(), key=lambda kv: sources[kv[0]][0]):
                s, source, checks = sources[title]
                for policy, part in split_policies(text).items():
                    kind = classify(part)
                    found[kind] = found.get(kind, 0) + 1
                    if kind.startswith('refused'):
                        continue
                    disagreements.append((s, policy, kind))
                    opts = 'default options' if not policy else policy
                    print('DISAGREEMENT seed %d (%s): %s\n%s\n%s\n%s\n' % (
                        s, opts, kind, source, '\n'.join(checks), part.rstrip()))
                    sys.stdout.flush()
                    if args.reduce:
                        reduce_seed(s, policy, ember, runner, work)
    elapsed = time.time() - started
    summary = '%d programs, %d runs (options: %s, depth %d), %.0f s; %d disagreements' % (
        totals['programs'], totals['runs'], args.policies, args.depth, elapsed, len(disagreements))
    if found:
        summary += '; by kind: ' + ', '.join('%s %d' % kv for kv in sorted(found.items()))
    print(summary)
    if args.log:
        with open(args.log, 'a') as f:
            f.write('%s seeds %d..%d: %s\n' % (time.strftime('%Y-%m-%d %H:%M:%S'), args.seed,
                                               args.seed + totals['programs'] - 1, summary))
            for s, policy, kind in disagreements:
                f.write('  seed %d (%s): %s\n' % (s, policy or 'default', kind))
    return 1 if disagreements else 0


def cmd_show(args):
    p, source, checks, attempt = make(args.seed)
    print(source + '---\n' + '\n'.join(checks))
    return 0


# ----------------------------------------------------------------- reducer
def expr_slots(s):
    """The places in one statement that hold an expression: (get, set) pairs."""
    k = s[0]
    idx = {'assign': [2], 'pstore': [2], 'if': [1], 'while': [1], 'repeat': [2],
           'for': [2, 3], 'case': [1]}.get(k, [])
    slots = [(lambda i=i: s[i], lambda v, i=i: s.__setitem__(i, v)) for i in idx]
    if k == 'call':
        for j, (par, a) in enumerate(zip(s[1].params, s[2])):
            if not par.byref:
                slots.append((lambda j=j: s[2][j], lambda v, j=j: s[2].__setitem__(j, v)))
    return slots


def subexprs(e, path=()):
    yield path, e
    t = e[0]
    if t == 'bin':
        yield from subexprs(e[2], path + (2,))
        yield from subexprs(e[3], path + (3,))
    elif t in ('not', 'cpl', 'deref'):
        yield from subexprs(e[1], path + (1,))
    elif t in ('var', 'addr') and e[1][1] is not None:
        yield from subexprs(e[1][1], path + ('i',))


def replace_at(e, path, new):
    if not path:
        return new
    head, rest = path[0], path[1:]
    if head == 'i':
        var, index, sel = e[1]
        return (e[0], (var, replace_at(index, rest, new), sel)) + e[2:]
    items = list(e)
    items[head] = replace_at(e[head], rest, new)
    return tuple(items)


def stmt_lists(p):
    lists = [p.body] + [proc.body for proc in p.procs]
    for seq in list(lists):
        for s in walk_stmts(seq):
            k = s[0]
            if k in ('repeat', 'loop', 'block'):
                lists.append(s[1])
            elif k == 'case' and s[3] is not None:
                lists.append(s[3])
    return lists


def all_stmts(p):
    out = []
    for seq in [p.body] + [proc.body for proc in p.procs]:
        out += list(walk_stmts(seq))
    return out


def loops_ok(seq, in_loop=False):
    for s in seq:
        k = s[0]
        if k in ('break', 'continue') and not in_loop:
            return False
        inner = in_loop or k in ('while', 'repeat', 'loop', 'for')
        kids = []
        if k == 'if':
            kids = [s[2]] + ([s[3]] if s[3] is not None else [])
        elif k == 'while':
            kids = [s[2]]
        elif k in ('repeat', 'loop', 'block'):
            kids = s[1]
        elif k == 'for':
            kids = [s[4]]
        elif k == 'case':
            kids = [b for _, b in s[2]] + (s[3] or [])
        if not loops_ok(kids, inner):
            return False
    return True


def candidates(p):
    """Smaller programs, each as a function that edits a copy; biggest cuts first."""
    n_lists = len(stmt_lists(p))
    for li in range(n_lists):
        for j in range(len(stmt_lists(p)[li])):
            yield lambda q, li=li, j=j: stmt_lists(q)[li].pop(j)
    for si in range(len(all_stmts(p))):
        def unwrap(q, si=si):
            s = all_stmts(q)[si]
            k = s[0]
            if k == 'if':
                new = s[2]
            elif k in ('while',):
                new = s[2]
            elif k == 'for':
                new = s[4]
            elif k in ('repeat', 'loop', 'block'):
                new = ['block', s[1]] if k != 'block' or len(s[1]) != 1 else s[1][0]
            elif k == 'case':
                new = s[2][0][1]
            else:
                raise Reject('nothing to unwrap')
            s[:] = new
        yield unwrap
        s = all_stmts(p)[si]
        if s[0] == 'if' and s[3] is not None:
            yield lambda q, si=si: all_stmts(q)[si].__setitem__(slice(None), all_stmts(q)[si][3])
            yield lambda q, si=si: all_stmts(q)[si].__setitem__(3, None)
        if s[0] == 'case':
            for a in range(len(s[2])):
                yield lambda q, si=si, a=a: all_stmts(q)[si][2].pop(a) if len(all_stmts(q)[si][2]) > 1 \
                    else (_ for _ in ()).throw(Reject('last arm'))
    for kind in ('procs', 'tables', 'consts', 'vars'):
        for j in range(len(getattr(p, kind))):
            yield lambda q, kind=kind, j=j: drop_decl(q, kind, j)
    for si in range(len(all_stmts(p))):
        for slot in range(len(expr_slots(all_stmts(p)[si]))):
            get = expr_slots(all_stmts(p)[si])[slot][0]
            for path, sub in list(subexprs(get())):
                simpler = []
                if sub[0] == 'bin':
                    simpler = [sub[2], sub[3]]
                elif sub[0] in ('not', 'cpl'):
                    simpler = [sub[1]]
                if sub[0] != 'num':
                    simpler += [('num', 0, False), ('num', 1, False)]
                elif sub[1] > 1:
                    simpler += [('num', 1, False)]
                for new in simpler:
                    def edit(q, si=si, slot=slot, path=path, new=new):
                        g, s_ = expr_slots(all_stmts(q)[si])[slot]
                        s_(replace_at(g(), path, new))
                    yield edit


def drop_decl(q, kind, j):
    item = getattr(q, kind).pop(j)
    if kind == 'vars':
        target = item
        for seq in stmt_lists(q):
            seq[:] = [s for s in seq if not (s[0] == 'assign' and s[1][0] is target and
                                             (s[1][1] is None or s[1][1][0] == 'num'))]
    name = item[0] if kind == 'consts' else item.name
    text = render_program(q)
    if re.search(r'\b%s\b' % re.escape(name), text):
        raise Reject('still used')


def reduce_program(p, still_fails, log=print):
    import copy
    best = p
    progress = True
    tries = 0
    while progress:
        progress = False
        for edit in candidates(best):
            q = copy.deepcopy(best)
            try:
                edit(q)
                if not loops_ok(q.body) or not all(loops_ok(pr.body) for pr in q.procs):
                    continue
                source, checks = model(q)
            except (Reject, IndexError, ValueError):
                continue
            tries += 1
            if still_fails(q, source, checks):
                best, progress = q, True
                break
    log('(reduced after %d runs)' % tries)
    return best


def wrong_variables(report, p):
    """The names of the variables whose bytes differ in a report of sim_runner."""
    spaces = {'iram': (SPACE_DATA, SPACE_REG), 'xram': (SPACE_XDATA,), 'sfr': (SPACE_REG,)}
    names = set()
    for m in re.finditer(r'(iram|xram|sfr) 0x([0-9a-f]+): expected ([0-9a-f ]+), actual ([0-9a-f ]+|nothing)',
                         report):
        first = int(m.group(2), 16)
        want, got = m.group(3).split(), m.group(4).split()
        for i, b in enumerate(want):
            if i < len(got) and got[i] == b:
                continue
            for v in all_vars(p):
                sc = SPACE_DATA if v.byref else v.spacecode
                if sc in spaces[m.group(1)] and v.alias is None and v.addr <= first + i < v.addr + v.size:
                    names.add(v.name)
    return names


def reduce_seed(seed, policy, ember, runner, work):
    p, source, checks, _ = make(seed)
    argsets = [policy.split()] if policy else [[]]
    first = run_sim([('r', sim_case('r', source, checks, argsets))], ember, runner, work)
    if 'r' not in first:
        print('seed %d passes with %s' % (seed, policy or 'default options'))
        return None
    want = classify(first['r'])
    names = wrong_variables(first['r'], p)

    def still_fails(q, src, chk):
        out = run_sim([('r', sim_case('r', src, chk, argsets))], ember, runner, work)
        if 'r' not in out or classify(out['r']) != want:
            return False
        # the same variables go wrong, so that the search does not drift to another fault
        found = wrong_variables(out['r'], q)
        return bool(found) and found <= names if names else True
    small = reduce_program(p, still_fails)
    source, checks = model(small)
    out = run_sim([('r', sim_case('r', source, checks, argsets))], ember, runner, work)
    print('REDUCED seed %d (%s): %s\n%s---\n%s\n%s\n' % (
        seed, policy or 'default options', want, source, '\n'.join(checks), out.get('r', '').rstrip()))
    return source


def cmd_reduce(args):
    global MAX_DEPTH
    MAX_DEPTH = args.depth
    ember, runner = find_tools(args)
    with tempfile.TemporaryDirectory(prefix='ember_random.') as work:
        argsets = POLICIES[args.policies]
        for a in argsets:
            reduce_seed(args.seed, ' '.join(a), ember, runner, work)
    return 0


def main():
    ap = argparse.ArgumentParser(description='Random programs for Ember, checked against a model.')
    sub = ap.add_subparsers(dest='cmd', required=True)
    run = sub.add_parser('run', help='run programs for a range of seeds')
    run.add_argument('--count', type=int, default=100, help='number of programs (default 100)')
    run.add_argument('--seed', type=int, default=1, help='first seed (default 1)')
    run.add_argument('--minutes', type=float, help='stop after this many minutes')
    run.add_argument('--jobs', type=int, default=1, help='simulator runs in parallel (default 1)')
    run.add_argument('--batch', type=int, default=50, help='programs per simulator batch')
    run.add_argument('--policies', choices=sorted(POLICIES), default='all',
                     help='options to compile with: all (default: no -j, -j 1, -j 2, each '
                     'without and with -O), plain (without -O), optimised (with -O), default, 1, 2, '
                     'O, O1, O2 (one of them)')
    run.add_argument('--depth', type=int, default=3,
                     help='how deep operators nest in an expression (default 3)')
    run.add_argument('--reduce', action='store_true', help='reduce every disagreement')
    run.add_argument('--log', help='append a summary line to this file')
    show = sub.add_parser('show', help='print the program of one seed and its checks')
    show.add_argument('seed', type=int)
    red = sub.add_parser('reduce', help='shrink the program of one seed while it still fails')
    red.add_argument('seed', type=int)
    red.add_argument('--policies', choices=sorted(POLICIES), default='all',
                     help='options to reduce under, as for run (default all; those that pass are '
                     'named and skipped)')
    red.add_argument('--depth', type=int, default=3,
                     help='the depth the seed was run with (default 3)')
    for p in (run, red):
        p.add_argument('--ember', help='the compiler (default build/ember)')
        p.add_argument('--runner', help='the simulator runner (default build/tests/sim_runner)')
    args = ap.parse_args()
    return {'run': cmd_run, 'show': cmd_show, 'reduce': cmd_reduce}[args.cmd](args)


if __name__ == '__main__':
    sys.exit(main())
