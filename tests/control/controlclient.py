"""What both control socket test files use: where the build is, the rows' fields, and a client
that speaks the socket's JSON lines."""

import json
import os
import pathlib
import socket

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("TARN_BUILD", ROOT / "build"))
FIELDS = ["time", "elapsed_ms", "event", "port", "channel", "reading", "cause",
          "output_line", "output_level"]
TIMEOUT = 10  # seconds a socket or a process is waited for: a bound against a hang, never a measure


class Client:
    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(TIMEOUT)
        self.socket.connect(path)
        self.file = self.socket.makefile("rb")
        self.rows = []

    def send(self, data):
        self.socket.sendall(data)

    def line(self):
        return json.loads(self.file.readline())

    def ask(self, request):
        """The reply to `request` (an object, or a line as it is sent); rows before it kept in
        self.rows."""
        line = request if isinstance(request, str) else json.dumps(request)
        self.send((line + "\n").encode())
        while True:
            message = self.line()
            if "ok" in message:
                return message
            self.rows.append(message)

    def row(self):
        return self.rows.pop(0) if self.rows else self.line()

    def reads(self, count):
        """The next `count` read rows, other rows passed over."""
        rows = []
        while len(rows) < count:
            row = self.row()
            if row["event"] == "read":
                rows.append(row)
        return rows

    def close(self):
        self.file.close()
        self.socket.close()
