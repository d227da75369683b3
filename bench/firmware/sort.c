/* A bubble sort of 64 samples in external RAM; the samples come from a
   byte-wide linear congruential generator; a pass without a swap ends it. */
#define COUNT 64

__xdata unsigned char samples[COUNT];
unsigned int swaps;
unsigned char passes;
unsigned char median;

void main(void)
{
  unsigned char seed, i, n, t, swapped;

  seed = 7;
  for (i = 0; i < COUNT; i++) {
    seed = seed * 109 + 89;
    samples[i] = seed;
  }

  swaps = 0;
  passes = 0;
  n = COUNT - 1;
  do {
    swapped = 0;
    for (i = 0; i < n; i++) {
      if (samples[i] > samples[i + 1]) {
        t = samples[i];
        samples[i] = samples[i + 1];
        samples[i + 1] = t;
        swapped = 1;
        swaps++;
      }
    }
    passes++;
    n--;
  } while (swapped && n != 0);
  median = samples[COUNT / 2];

  __asm
_bench_end::
	sjmp	_bench_end
  __endasm;
}
