#!/usr/bin/env python3
"""The logger a lab engineer writes instead of the panel: pyserial, one row per reading.

Every 50 ms: read channel 0, write a CSV row (the panel's columns), set a random output.

    pyserial_logger.py PORT LOG
"""
import csv
import datetime
import random
import sys
import time

import serial

port, path = sys.argv[1], sys.argv[2]
board = serial.Serial(port, 9600, timeout=0.2)
board.reset_input_buffer()
board.write(b"bit_set 9 1\r")

with open(path, "a", newline="") as f:
    log = csv.writer(f, lineterminator="\n")
    log.writerow(["time", "elapsed_ms", "event", "port", "channel", "reading", "cause",
                  "output_line", "output_level"])
    start = time.monotonic()
    log.writerow([datetime.datetime.now().astimezone().isoformat(timespec="milliseconds"),
                  0, "open", port, "", "", "", 9, 1])
    f.flush()
    due = start
    while True:
        due += 0.05
        time.sleep(max(0.0, due - time.monotonic()))
        board.write(b"adc_get  0\r")
        reply = board.read(14)  # "ADC0:512\r\n    >"
        now = datetime.datetime.now().astimezone().isoformat(timespec="milliseconds")
        elapsed = int((time.monotonic() - start) * 1000)
        field = reply[5:10].split(b"\r")[0]
        if reply[4:5] == b":" and field.isdigit():
            line, level = round(random.random() * 8), round(random.random())
            board.write(b"bit_set %d %d\r" % (line, level))
            log.writerow([now, elapsed, "read", port, 0, int(field), "", line, level])
        else:
            cause = "no reply from the board" if not reply else "no value in the board's replies"
            log.writerow([now, elapsed, "read", port, 0, "", cause, "", ""])
        f.flush()
        late = time.monotonic() - due
        if late >= 0.05:  # a tick missed is not made up
            due += late // 0.05 * 0.05
