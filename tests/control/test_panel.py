"""The control socket of the panel itself (tarn-usbio --headless --control) on the simulator, and
tarn-usbio --read, through the real socket and the real port.

    TARN_USBIO=build/tarn-usbio TARN_BOARDSIM=build/boardsim/tarn-boardsim \\
        python3 -m pytest tests/control

The panel numbers only the machine's ports: the simulator is linked as a /dev/ttyACM node of its
own, which needs /dev to be writable (root, as in CI); elsewhere these tests are skipped.
"""

import csv
import json
import os
import pathlib
import signal
import subprocess
import threading
import time

import pytest

from controlclient import BUILD, FIELDS, TIMEOUT, Client

USBIO = pathlib.Path(os.environ.get("TARN_USBIO", BUILD / "tarn-usbio"))
BOARDSIM = pathlib.Path(os.environ.get("TARN_BOARDSIM", BUILD / "boardsim" / "tarn-boardsim"))


def no_display():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    return env


class Board:
    """tarn-boardsim linked as a free /dev/ttyACMn; the commands it received, in order."""

    def __init__(self, values, mode="normal"):
        if not os.access("/dev", os.W_OK):
            pytest.skip("the simulator needs a /dev/ttyACM node: /dev is not writable here")
        for n in range(40, 100):
            link = f"/dev/ttyACM{n}"
            if os.path.lexists(link):
                continue
            args = [str(BOARDSIM), "--link", link, "--mode", mode]
            for channel, value in values.items():
                args += ["--value", f"{channel}={value}"]
            process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       text=True)
            first = process.stdout.readline()
            if first.startswith("board on "):
                self.process, self.link = process, link
                break
            process.wait(TIMEOUT)  # taken meanwhile by another: the next one
        else:
            pytest.fail("no free /dev/ttyACM node for the simulator")
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            if line.startswith("< "):
                self.lines.append(line[2:].rstrip("\n"))

    def commands(self):
        return list(self.lines)

    def wait_for(self, predicate):
        deadline = time.monotonic() + TIMEOUT
        while not predicate(self.commands()):
            assert time.monotonic() < deadline, self.commands()[-20:]
            time.sleep(0.01)
        return self.commands()

    def stop(self):
        self.process.terminate()
        self.process.wait(TIMEOUT)
        self.reader.join(TIMEOUT)


@pytest.fixture
def board():
    made = []

    def make(values=None, mode="normal"):
        made.append(Board(values or {0: 321, 5: 555}, mode))
        return made[-1]

    yield make
    for b in made:
        b.stop()


class Panel:
    def __init__(self, tmp_path, board, *options):
        self.path = str(tmp_path / "control")
        self.log = tmp_path / "readings.csv"
        self.process = subprocess.Popen(
            [str(USBIO), "--headless", "--port", board.link, "--control", self.path,
             "--log", str(self.log), *options],
            stderr=subprocess.PIPE, text=True, env=no_display())
        said = self.process.stderr.readline()
        assert said.startswith("tarn-usbio: polling "), said

    def log_rows(self):
        with open(self.log, newline="") as f:
            lines = [line for line in f if not line.startswith("#")]
        return list(csv.reader(lines))[1:]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        assert self.process.wait(TIMEOUT) == 0


@pytest.fixture
def panel(tmp_path, board):
    made = []

    def make(b, *options):
        made.append(Panel(tmp_path, b, *options))
        return made[-1]

    yield make
    for p in made:
        if p.process.poll() is None:
            p.stop()


def as_csv(row):
    return ["" if row[f] is None else str(row[f]) for f in FIELDS]


def commands_of(rows):
    """What the board is sent for these rows: the outputs-on at an open, each read's adc_get
    and, after a reading, its output command."""
    sent = []
    for row in rows:
        if row["event"] in ("open", "reopen") and row["output_line"] is not None:
            sent.append(f"bit_set {row['output_line']} {row['output_level']}")
        if row["event"] == "read":
            sent.append(f"adc_get  {row['channel']}")
            if row["output_line"] is not None:
                sent.append(f"bit_set {row['output_line']} {row['output_level']}")
    return sent


def contains_run(items, run):
    return any(items[i:i + len(run)] == run for i in range(len(items) - len(run) + 1))


def test_rows_are_the_commands_and_the_log(board, panel):
    b = board()
    p = panel(b)
    client = Client(p.path)
    assert client.ask({"cmd": "subscribe"}) == {"ok": True, "cmd": "subscribe"}
    rows = [client.row() for _ in range(40)]
    for row in rows:
        assert list(row) == FIELDS
        assert row["event"] == "read" and row["port"] == b.link
        assert (row["channel"], row["reading"], row["cause"]) == (0, 321, None)
    assert contains_run(b.wait_for(lambda c: contains_run(c, commands_of(rows))),
                        commands_of(rows))
    p.stop()
    log = p.log_rows()
    assert contains_run(log, [as_csv(r) for r in rows])
    assert log[0][2] == "open" and log[-1][2] == "close"


def test_channel_asked_for_by_the_next_adc_get(board, panel):
    b = board()
    p = panel(b)
    client = Client(p.path)
    client.ask({"cmd": "subscribe"})
    client.reads(2)
    assert client.ask({"cmd": "channel", "value": 5, "id": 1}) == {
        "ok": True, "cmd": "channel", "id": 1}
    # Rows before the reply came from ticks before it.
    client.rows.clear()
    after = client.reads(3)
    assert [(r["channel"], r["reading"]) for r in after] == [(5, 555)] * 3
    asked = [c for c in b.commands() if c.startswith("adc_get")]
    first = asked.index("adc_get  5")
    assert set(asked[:first]) == {"adc_get  0"} and set(asked[first:]) == {"adc_get  5"}
    for bad in ["5", 2.5, 256, -1]:
        assert client.ask({"cmd": "channel", "value": bad})["ok"] is False
    assert client.ask({"cmd": "get"})["row"]["channel"] == 5


def test_open_identity_stats(board, panel):
    b = board()
    p = panel(b)
    client = Client(p.path)
    client.ask({"cmd": "subscribe"})
    client.reads(3)
    stats = client.ask({"cmd": "stats"})["stats"]
    assert stats["readings"] >= 3 and stats["minimum"] == stats["maximum"] == 321
    assert stats["failures"] == 0 and stats["causes"] == {}
    identity = client.ask({"cmd": "identity"})["identity"]
    assert identity["device"] == b.link and identity["vendor_id"] is None  # not USB
    client.rows.clear()
    assert client.ask({"cmd": "open"}) == {"ok": True, "cmd": "open"}
    opened = [r for r in client.rows if r["event"] == "open"]
    assert len(opened) == 1 and opened[0]["output_line"] == 9  # its row before its reply


def test_two_clients_and_one_that_never_reads(board, panel):
    b = board()
    p = panel(b)
    silent = Client(p.path)
    # Replies it never reads, past what waits for it: dropped, never delaying a tick.
    silent.send(b'{"cmd":"subscribe"}\n' + b'{"cmd":"get"}\n' * 4000)
    one, two = Client(p.path), Client(p.path)
    one.ask({"cmd": "subscribe"})
    two.ask({"cmd": "subscribe"})
    rows_one = one.reads(40)
    row = two.row()
    while row["elapsed_ms"] < rows_one[0]["elapsed_ms"]:
        row = two.row()
    assert [row] + [two.row() for _ in range(39)] == rows_one
    last = None
    for line in silent.file:
        last = json.loads(line)
    assert last["closing"] is True and "waiting for this client to read" in last["error"]
    assert one.ask({"cmd": "get"})["ok"] is True


def test_garbage_and_a_long_line(board, panel):
    b = board()
    p = panel(b)
    other = Client(p.path)
    other.ask({"cmd": "subscribe"})
    client = Client(p.path)
    for line, error in [(b"hello\n", "not JSON: "), (b"\xff\xfe\n", "not JSON: "),
                        (b'{"cmd":"fly"}\n', "unknown command: fly"),
                        (b'{"cmd":"channel"}\n', "value: a number is needed")]:
        client.send(line)
        reply = client.line()
        assert reply["ok"] is False and reply["error"].startswith(error), reply
    try:
        client.send(b'{"cmd":"get","pad":"' + b"x" * (1024 * 1024) + b'"}\n')
    except (BrokenPipeError, ConnectionResetError):
        pass  # closed while it sent
    assert client.line()["closing"] is True
    other.rows.clear()
    assert other.reads(3)[-1]["reading"] == 321  # the panel polls on
    p.stop()
    assert p.log_rows()[-1][2] == "close"


def read(*options):
    return subprocess.run([str(USBIO), "--read", *options], capture_output=True, text=True,
                          timeout=TIMEOUT, env=no_display())


def test_read_from_a_panel(board, panel):
    b = board()
    p = panel(b)
    run = read("--control", p.path)
    assert (run.returncode, run.stdout) == (0, "321\n"), run.stderr
    busy = read("--port", b.link)
    assert busy.returncode == 1 and busy.stdout == "" and busy.stderr.startswith("tarn-usbio: ")
    p.stop()
    gone = read("--control", p.path)
    assert gone.returncode == 1 and gone.stdout == "" and "no panel at" in gone.stderr


def test_read_a_board_alone(board):
    b = board()
    run = read("--port", b.link, "--channel", "5")
    assert (run.returncode, run.stdout) == (0, "555\n"), run.stderr
    # As OPEN does: the outputs on first; one exchange, then the port is free again.
    assert b.wait_for(lambda c: len(c) >= 2) == ["bit_set 9 1", "adc_get  5"]
    assert read("--port", b.link).stdout == "321\n"


@pytest.mark.parametrize("limits, status", [("300:400", 0), ("321:321", 0), ("0:320", 3)])
def test_read_within_limits(board, limits, status):
    b = board()
    run = read("--port", b.link, "--limits", limits)
    assert (run.returncode, run.stdout) == (status, "321\n"), run.stderr


def test_read_an_x(board):
    b = board(mode="silent")
    run = read("--port", b.link)
    assert run.returncode == 1 and run.stdout == "" and run.stderr.startswith("tarn-usbio: X: ")


@pytest.mark.parametrize("options, status", [
    (["--port", "/dev/ttyACM99999"], 1),
    (["--port", "/dev/ttyACM0", "--channel", "256"], 2),
    ([], 2),
])
def test_read_without_a_board(options, status):
    run = read(*options)
    assert run.returncode == status and run.stdout == ""
    assert run.stderr.startswith("tarn-usbio: ")


def test_a_refused_path_sends_nothing(board, tmp_path):
    b = board()
    shared = tmp_path / "shared"
    shared.mkdir()
    shared.chmod(0o777)
    run = subprocess.run([str(USBIO), "--headless", "--port", b.link, "--control",
                          str(shared / "control")], capture_output=True, text=True,
                         timeout=TIMEOUT, env=no_display())
    assert run.returncode == 2 and "cannot listen for control" in run.stderr
    assert run.stdout == ""
    assert read("--port", b.link).returncode == 0  # the port was left free
    assert b.wait_for(lambda c: len(c) >= 2) == ["bit_set 9 1", "adc_get  0"]
