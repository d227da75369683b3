{ CRC-16/CCITT (polynomial 0x1021, start 0xFFFF) over a telemetry frame,
  twice: bit by bit, as a boot loader without room for tables does it, and
  a nibble at a time through a table of 16 words, the usual trade of 32
  bytes for speed. Both must agree. }
PROGRAM crc16;

CONST Frame = "T=23.5C H=41% P=1013hPa V=3.30 #0042";
CONST FrameLen = 36;

{ The remainder of each nibble value n, shifted in as the top 4 bits. }
TABLE nib : ARRAY 16 OF WORD = [
  0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
  0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF];

VAR crc_bit : WORD;
VAR crc_nib : WORD;
VAR i, k, b, idx : BYTE;

BEGIN
  crc_bit := 0xFFFF;
  FOR i := 0 TO FrameLen - 1 DO BEGIN
    crc_bit.HI := crc_bit.HI XOR Frame[i];
    FOR k := 1 TO 8 DO
      IF 15 IN crc_bit THEN BEGIN
        SHL(crc_bit);
        crc_bit := crc_bit XOR 0x1021
      END ELSE
        SHL(crc_bit)
  END;

  crc_nib := 0xFFFF;
  FOR i := 0 TO FrameLen - 1 DO BEGIN
    b := Frame[i];
    { top nibble of the CRC meets the byte's high nibble, then its low one }
    idx := (crc_nib.HI XOR b) DIV 16;
    SHL(crc_nib); SHL(crc_nib); SHL(crc_nib); SHL(crc_nib);
    crc_nib := crc_nib XOR nib[idx];
    idx := (crc_nib.HI DIV 16) XOR (b AND 0x0F);
    SHL(crc_nib); SHL(crc_nib); SHL(crc_nib); SHL(crc_nib);
    crc_nib := crc_nib XOR nib[idx]
  END
END.
