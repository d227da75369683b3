/* A serial command handler fed from a receive buffer: S r v sets, A r v
   adds, X r v exclusive-ors, C r clears, Q r queues a reply; a line that
   breaks the rules counts as an error and is skipped. */
__code const char received[] =
  "S 1 200\rS 2 17\rA 1 100\rX 2 255\rQ 1\rQ 2\rZ 9\rC 1\rS 9 4\rA 3\rS 3 7\r  A 3 250\rQ 3\r"
  "S 7 99\rX 7 15\rQ 7\rC 2 5\rS\rQ 0\rA 6 1\rA 6 2\rQ 6\r";

unsigned char regs[8];
unsigned char replies[16];
unsigned char nreply, errors, commands;

unsigned char pos, ch, num, got;

/* The next received character into ch. */
static void getch(void)
{
  ch = received[pos];
  pos++;
}

/* Skips blanks, then reads a decimal number into num; got tells whether
   there was a digit. */
static void number(void)
{
  while (ch == ' ')
    getch();
  num = 0;
  got = 0;
  while (ch >= '0' && ch <= '9') {
    num = num * 10 + (ch - '0');
    got = 1;
    getch();
  }
}

void main(void)
{
  unsigned char cmd, r, v, gotr, gotv, bad, i;

  for (i = 0; i < 8; i++)
    regs[i] = 0;
  pos = 0;
  nreply = 0;
  errors = 0;
  commands = 0;
  getch();
  while (ch != 0) {
    while (ch == ' ')
      getch();
    cmd = ch;
    getch();
    number();
    r = num;
    gotr = got;
    number();
    v = num;
    gotv = got;
    while (ch == ' ')
      getch();
    bad = 0;
    if (ch != '\r' || !gotr || r >= 8)
      bad = 1;
    else {
      switch (cmd) {
      case 'S':
        if (gotv) regs[r] = v; else bad = 1;
        break;
      case 'A':
        if (gotv) regs[r] += v; else bad = 1;
        break;
      case 'X':
        if (gotv) regs[r] ^= v; else bad = 1;
        break;
      case 'C':
        if (!gotv) regs[r] = 0; else bad = 1;
        break;
      case 'Q':
        if (!gotv && nreply < 16) {
          replies[nreply] = regs[r];
          nreply++;
        } else
          bad = 1;
        break;
      default:
        bad = 1;
      }
    }
    if (bad)
      errors++;
    else
      commands++;
    /* the rest of the line, with its carriage return */
    while (ch != '\r' && ch != 0)
      getch();
    if (ch == '\r')
      getch();
  }

  __asm
_bench_end::
	sjmp	_bench_end
  __endasm;
}
