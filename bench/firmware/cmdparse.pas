{ A serial command handler fed from a receive buffer: lines of a letter
  and up to two decimal numbers, ended by a carriage return, work on eight
  registers. S r v sets, A r v adds, X r v exclusive-ors, C r clears, and
  Q r queues the register's value as a reply. A line that breaks the rules
  counts as an error and is skipped. }
PROGRAM cmdparse;

{ The bytes as they arrived; a string holds at most 77 characters. }
TABLE received : ARRAY 124 OF BYTE = [
  'S', ' ', '1', ' ', '2', '0', '0', 13,
  'S', ' ', '2', ' ', '1', '7', 13,
  'A', ' ', '1', ' ', '1', '0', '0', 13,
  'X', ' ', '2', ' ', '2', '5', '5', 13,
  'Q', ' ', '1', 13,
  'Q', ' ', '2', 13,
  'Z', ' ', '9', 13,
  'C', ' ', '1', 13,
  'S', ' ', '9', ' ', '4', 13,
  'A', ' ', '3', 13,
  'S', ' ', '3', ' ', '7', 13,
  ' ', ' ', 'A', ' ', '3', ' ', '2', '5', '0', 13,
  'Q', ' ', '3', 13,
  'S', ' ', '7', ' ', '9', '9', 13,
  'X', ' ', '7', ' ', '1', '5', 13,
  'Q', ' ', '7', 13,
  'C', ' ', '2', ' ', '5', 13,
  'S', 13,
  'Q', ' ', '0', 13,
  'A', ' ', '6', ' ', '1', 13,
  'A', ' ', '6', ' ', '2', 13,
  'Q', ' ', '6', 13,
  0];

VAR regs : ARRAY 8 OF BYTE;
VAR replies : ARRAY 16 OF BYTE;
VAR nreply, errors, commands : BYTE;
VAR pos, ch, num, got, cmd, r, v, gotr, gotv, bad, i : BYTE;

{ The next received character into ch. }
PROCEDURE getch;
BEGIN
  ch := received[pos];
  INCR(pos)
END;

{ Skips blanks, then reads a decimal number into num; got tells whether
  there was a digit. }
PROCEDURE number;
BEGIN
  WHILE ch = ' ' DO getch;
  num := 0; got := 0;
  WHILE (ch >= '0') AND (ch <= '9') DO BEGIN
    num := num * 10 + (ch - '0');
    got := 1;
    getch
  END
END;

BEGIN
  FOR i := 0 TO 7 DO regs[i] := 0;
  pos := 0; nreply := 0; errors := 0; commands := 0;
  getch;
  WHILE ch <> 0 DO BEGIN
    WHILE ch = ' ' DO getch;
    cmd := ch;
    getch;
    number; r := num; gotr := got;
    number; v := num; gotv := got;
    WHILE ch = ' ' DO getch;
    bad := 0;
    IF (ch <> 13) OR (gotr = 0) OR (r >= 8) THEN bad := 1
    ELSE
      CASE cmd OF
        'S': IF gotv <> 0 THEN regs[r] := v ELSE bad := 1;
        'A': IF gotv <> 0 THEN regs[r] := regs[r] + v ELSE bad := 1;
        'X': IF gotv <> 0 THEN regs[r] := regs[r] XOR v ELSE bad := 1;
        'C': IF gotv = 0 THEN regs[r] := 0 ELSE bad := 1;
        'Q': IF (gotv = 0) AND (nreply < 16) THEN BEGIN
               replies[nreply] := regs[r];
               INCR(nreply)
             END ELSE bad := 1;
      ELSE
        bad := 1
      END;
    IF bad <> 0 THEN INCR(errors) ELSE INCR(commands);
    { the rest of the line, with its carriage return }
    WHILE (ch <> 13) AND (ch <> 0) DO getch;
    IF ch = 13 THEN getch
  END
END.
