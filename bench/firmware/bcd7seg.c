/* 16-bit readings shown on a five-digit seven-segment display: decimal
   digits by subtracting powers of ten, leading zeros blanked, segment
   patterns from a table, the lower four digits also packed as BCD. */
#define VALUES 8
#define DIGITS 5

__code const unsigned int readings[VALUES] = {0, 7, 42, 255, 1000, 4095, 12345, 65535};
__code const unsigned int powers[4] = {10000, 1000, 100, 10};
__code const unsigned char segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

__idata unsigned char display[VALUES * DIGITS];
unsigned char bcd_hi[VALUES];
unsigned char bcd_lo[VALUES];

void main(void)
{
  unsigned char digit[DIGITS];
  unsigned int v;
  unsigned char n, pw, d, pos, blank;

  pos = 0;
  for (n = 0; n < VALUES; n++) {
    v = readings[n];
    for (pw = 0; pw < 4; pw++) {
      d = 0;
      while (v >= powers[pw]) {
        v -= powers[pw];
        d++;
      }
      digit[pw] = d;
    }
    digit[4] = (unsigned char)v;

    blank = 1;
    for (d = 0; d < DIGITS; d++) {
      if (digit[d] != 0 || d == DIGITS - 1)
        blank = 0;
      display[pos] = blank ? 0 : segments[digit[d]];
      pos++;
    }

    bcd_hi[n] = digit[1] * 16 + digit[2];
    bcd_lo[n] = digit[3] * 16 + digit[4];
  }

  __asm
_bench_end::
	sjmp	_bench_end
  __endasm;
}
