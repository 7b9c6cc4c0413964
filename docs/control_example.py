#!/usr/bin/env python3
"""Follows the panel through its control socket (docs/control.md), standard library only.

Subscribes and prints ROWS readings, sets the channel, and prints the next reading taken on
it and then the last row the panel has, as `get` answers:

    python3 control_example.py SOCKET [--rows N] [--channel N]

On Linux SOCKET is the socket file given to --control; on Windows the pipe's name.
"""

import argparse
import json
import os
import socket
import sys


class Control:
    """One connection: requests answered in turn, rows kept for whoever reads them."""

    def __init__(self, name):
        if os.name == "nt":
            pipe = name if name.startswith("\\\\") else "\\\\.\\pipe\\" + name
            self._file = open(pipe, "r+b", buffering=0)
            self._write = self._file.write
        else:
            self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._socket.connect(name)
            self._file = self._socket.makefile("rb")
            self._write = self._socket.sendall
        self._rows = []
        self._next_id = 0

    def _line(self):
        line = self._file.readline()
        if not line:
            raise ConnectionError("the panel closed the connection")
        message = json.loads(line)
        if message.get("closing"):
            raise ConnectionError(message["error"])
        return message

    def request(self, cmd, **fields):
        """Sends one request; its reply, rows that came before it kept for row()."""
        self._next_id += 1
        ident = self._next_id
        self._write((json.dumps({"cmd": cmd, "id": ident, **fields}) + "\n").encode())
        while True:
            message = self._line()
            if "ok" not in message:
                self._rows.append(message)
            elif message.get("id") == ident:
                if not message["ok"]:
                    raise RuntimeError(f"{cmd}: {message['error']}")
                return message

    def row(self):
        """The next row of a subscription."""
        return self._rows.pop(0) if self._rows else self._line()


def show(row):
    value = row["reading"] if row["reading"] is not None else "X (" + str(row["cause"]) + ")"
    return f"{row['time']} {row['event']:6} channel {row['channel']}: {value}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("socket")
    parser.add_argument("--rows", type=int, default=5, help="readings to print (default 5)")
    parser.add_argument("--channel", type=int, default=3, help="channel to set (default 3)")
    args = parser.parse_args()

    control = Control(args.socket)
    control.request("subscribe")
    printed = 0
    while printed < args.rows:
        row = control.row()
        if row["event"] == "read":
            print(show(row))
            printed += 1

    control.request("channel", value=args.channel)
    print(f"channel set to {args.channel}")
    # The next tick reads the new channel.
    while True:
        row = control.row()
        if row["event"] == "read" and row["channel"] == args.channel:
            print("next:", show(row))
            break

    print("get:", show(control.request("get")["row"]))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, RuntimeError, ValueError) as e:
        print(f"control_example: {e}", file=sys.stderr)
        sys.exit(1)
