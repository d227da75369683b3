/* Integer square roots with a moving average: the root of each energy
   reading bit by bit, smoothed over the last four through a ring of roots
   and their running sum. */
#define COUNT 16

__code const unsigned int energy[COUNT] = {
  0, 1, 2, 99, 100, 1000, 4096, 9999,
  20000, 32767, 40000, 50625, 60000, 65025, 65535, 12345};

unsigned char roots[COUNT];
unsigned char means[COUNT];

void main(void)
{
  unsigned char ring[4];
  unsigned int sum, op, res, one;
  unsigned char n, k;

  for (k = 0; k < 4; k++)
    ring[k] = 0;
  sum = 0;
  k = 0;
  for (n = 0; n < COUNT; n++) {
    op = energy[n];
    res = 0;
    one = 0x4000;
    while (one > op)
      one >>= 2;
    while (one != 0) {
      if (op >= res + one) {
        op -= res + one;
        res = (res >> 1) + one;
      } else
        res >>= 1;
      one >>= 2;
    }
    roots[n] = res;

    sum = sum - ring[k] + res;
    ring[k] = res;
    k = (k + 1) & 3;
    means[n] = sum / 4;
  }

  __asm
_bench_end::
	sjmp	_bench_end
  __endasm;
}
