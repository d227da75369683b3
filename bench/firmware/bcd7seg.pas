{ 16-bit readings shown on a five-digit seven-segment display: each value
  is split into decimal digits by subtracting powers of ten (the 8051 has
  no word division), leading zeros are blanked, each digit becomes its
  segment pattern (bit 0 = segment a ... bit 6 = g), and the lower four
  digits are also packed as BCD for a serial report. }
PROGRAM bcd7seg;

CONST Values = 8;
CONST Digits = 5;

TABLE readings : ARRAY Values OF WORD = [0, 7, 42, 255, 1000, 4095, 12345, 65535];
TABLE powers : ARRAY 4 OF WORD = [10000, 1000, 100, 10];
TABLE segments : ARRAY 10 OF BYTE = [0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F];

VAR display : ARRAY 40 OF BYTE;      { Digits patterns per reading, most significant first }
VAR bcd_hi : ARRAY Values OF BYTE;   { thousands and hundreds }
VAR bcd_lo : ARRAY Values OF BYTE;   { tens and ones }
VAR digit : ARRAY Digits OF BYTE;
VAR v : WORD;
VAR n, pw, d, pos, blank : BYTE;

BEGIN
  pos := 0;
  FOR n := 0 TO Values - 1 DO BEGIN
    v := readings[n];
    FOR pw := 0 TO 3 DO BEGIN
      d := 0;
      WHILE v >= powers[pw] DO BEGIN
        v := v - powers[pw];
        INCR(d)
      END;
      digit[pw] := d
    END;
    digit[4] := v.LO;

    blank := 1;               { still in the leading zeros }
    FOR d := 0 TO Digits - 1 DO BEGIN
      IF (digit[d] <> 0) OR (d = Digits - 1) THEN blank := 0;
      IF blank <> 0 THEN display[pos] := 0
      ELSE display[pos] := segments[digit[d]];
      INCR(pos)
    END;

    bcd_hi[n] := digit[1] * 16 + digit[2];
    bcd_lo[n] := digit[3] * 16 + digit[4]
  END
END.
