/* CRC-16/CCITT (polynomial 0x1021, start 0xFFFF) over a telemetry frame,
   bit by bit and a nibble at a time through a table of 16 words. */
#define FRAME_LEN 36

__code const char frame[] = "T=23.5C H=41% P=1013hPa V=3.30 #0042";

/* The remainder of each nibble value n, shifted in as the top 4 bits. */
__code const unsigned int nib[16] = {
  0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
  0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF};

unsigned int crc_bit;
unsigned int crc_nib;

void main(void)
{
  unsigned char i, k, b;

  crc_bit = 0xFFFF;
  for (i = 0; i < FRAME_LEN; i++) {
    crc_bit ^= (unsigned int)frame[i] << 8;
    for (k = 0; k < 8; k++) {
      if (crc_bit & 0x8000)
        crc_bit = (crc_bit << 1) ^ 0x1021;
      else
        crc_bit <<= 1;
    }
  }

  crc_nib = 0xFFFF;
  for (i = 0; i < FRAME_LEN; i++) {
    b = frame[i];
    crc_nib = (crc_nib << 4) ^ nib[(unsigned char)(crc_nib >> 12) ^ (b >> 4)];
    crc_nib = (crc_nib << 4) ^ nib[(unsigned char)(crc_nib >> 12) ^ (b & 0x0F)];
  }

  /* the end of the measured run */
  __asm
_bench_end::
	sjmp	_bench_end
  __endasm;
}
