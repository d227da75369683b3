/* A real-time clock on the timer 0 interrupt: a tick every 200 machine
   cycles, ten ticks a second, sixty seconds a minute; after two minutes
   the interrupt routine stops the timer. The main program logs every
   change of the seconds into a ring of 16 bytes. */
#include <8051.h>

#define PERIOD 200

volatile unsigned int ticks;
volatile unsigned char sub, sec, min;
unsigned char hist[16];
unsigned char seen, last;

void timer0_isr(void) __interrupt(1) __using(1)
{
  ticks++;
  sub++;
  if (sub == 10) {
    sub = 0;
    sec++;
    if (sec == 60) {
      sec = 0;
      min++;
      if (min == 2)
        TR0 = 0;
    }
  }
}

/* Logs the seconds when they have changed since last time. */
static void log_seconds(void)
{
  if (sec != last) {
    last = sec;
    hist[seen & 15] = last;
    seen++;
  }
}

void main(void)
{
  ticks = 0;
  sub = 0;
  sec = 0;
  min = 0;
  seen = 0;
  last = 0;
  TMOD = 0x02;
  TH0 = 256 - PERIOD;
  TL0 = 256 - PERIOD;
  ET0 = 1;
  EA = 1;
  TR0 = 1;
  while (TR0)
    log_seconds();
  log_seconds();
  EA = 0;

  __asm
_bench_end::
	sjmp	_bench_end
  __endasm;
}
