{ Sends a message over the serial port.

  The UART works in mode 1 (8 data bits, one stop bit); timer 1 gives its
  baud rate in mode 2, reloading itself from TH1. With an 11.0592 MHz
  crystal, TH1 = 0xFD gives 9600 baud. Each character goes into SBUF;
  the UART sets TI when it has sent it, and send waits for that before
  the next one.

  The message ends with a zero byte ("\0"), which is not sent: strings
  have no length of their own. The program ends after the message.

  Compile it with: build/ember examples/hello_serial.pas
  Run it in the simulator with: build/ember-run examples/hello_serial.pas
  The message appears on the terminal, and the expectations at the end of
  this file are checked. }
PROGRAM hello_serial;
.fi 8051.pas

CONST Message = "Hello from Ember!\r\n\0";

VAR i : BYTE;

{ Sends one character and waits until the UART has sent it. }
PROCEDURE send (c : BYTE);
BEGIN
  SBUF := c;
  WHILE NOT TI DO ;
  CLR(TI)
END;

BEGIN
  SCON := 0x50;           { mode 1, receiver on }
  TMOD := 0x20;           { timer 1: 8 bits with reload }
  TH1 := 0xFD;            { 9600 baud }
  SET(TR1);               { start timer 1 }
  i := 0;
  WHILE Message[i] <> 0 DO BEGIN
    send(Message[i]);
    INCR(i)
  END
END.

{ What the program sent, and where it stopped: i stops at the zero byte
  behind the 19 characters. }
{ expect serial = "Hello from Ember!\r\n" }
{ expect i = 19 }
