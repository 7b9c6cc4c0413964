"""The control socket from a script's side, standard library only: docs/control_example.py
and the protocol of docs/control.md, against tests/control_demo (made-up rows every 50 ms).

    python3 -m pytest tests/control        # after a build in build/ (TARN_BUILD: another)

ctest runs it (control_scripts) with test_panel.py, the panel itself on the simulator.
"""

import json
import re
import subprocess
import sys

import pytest

from controlclient import BUILD, FIELDS, ROOT, TIMEOUT, Client

DEMO = BUILD / "tests" / "control_demo"
EXAMPLE = ROOT / "docs" / "control_example.py"


@pytest.fixture
def demo(tmp_path):
    if not DEMO.exists():
        pytest.fail(f"{DEMO} is missing: build the project first")
    path = tmp_path / "control"
    process = subprocess.Popen([str(DEMO), str(path)], stdout=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline().startswith("listening ")
        yield str(path)
    finally:
        process.terminate()
        process.wait(TIMEOUT)


def test_example_script(demo):
    run = subprocess.run([sys.executable, str(EXAMPLE), demo, "--rows", "3", "--channel", "4"],
                         capture_output=True, text=True, timeout=TIMEOUT)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 6, run.stdout
    for line in lines[:3]:
        assert re.fullmatch(r"\S+ read   channel 0: (\d|X \(no reply from the board\))", line)
    assert lines[3] == "channel set to 4"
    assert re.fullmatch(r"next: \S+ read   channel 4: (40\d|X \(no reply from the board\))",
                        lines[4])
    assert re.fullmatch(r"get: \S+ read   channel 4: (40\d|X \(.*\))", lines[5])


def test_example_script_without_a_panel(tmp_path):
    run = subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path / "none")],
                         capture_output=True, text=True, timeout=TIMEOUT)
    assert run.returncode == 1
    assert run.stdout == ""
    assert run.stderr.startswith("control_example: ")


def test_rows(demo):
    client = Client(demo)
    assert client.ask({"cmd": "subscribe"}) == {"ok": True, "cmd": "subscribe"}
    rows = [client.row() for _ in range(40)]
    for row in rows:
        assert list(row) == FIELDS
        assert row["port"] == "/dev/ttyACM0"
        if row["event"] == "read":
            assert row["channel"] == 0
            assert (row["reading"] is None) == (row["cause"] == "no reply from the board")
            assert isinstance(row["output_line"], int) and isinstance(row["output_level"], int)
    reads = [row for row in rows if row["event"] == "read"]
    assert len(reads) >= 39  # the open row may come first
    assert [r["elapsed_ms"] for r in reads] == sorted(r["elapsed_ms"] for r in reads)
    readings = [r["reading"] for r in reads]
    assert None in readings and all(v is None or 0 <= v <= 9 for v in readings)


def test_channel_then_rows_on_it(demo):
    client = Client(demo)
    client.ask({"cmd": "subscribe"})
    assert client.ask({"cmd": "channel", "value": 6, "id": "c"}) == {
        "ok": True, "cmd": "channel", "id": "c"}
    client.rows.clear()  # rows of the old channel
    for _ in range(10):
        row = client.row()
        assert row["channel"] == 6
        assert row["reading"] is None or 600 <= row["reading"] <= 609
    for bad, error in [("6", "value: a number is needed"),
                       (8.5, "value: a whole number from 0 to 255 is needed"),
                       (256, "value: a whole number from 0 to 255 is needed")]:
        assert client.ask({"cmd": "channel", "value": bad}) == {
            "ok": False, "cmd": "channel", "error": error}
    assert client.ask({"cmd": "get"})["row"]["channel"] == 6


def test_two_clients_and_one_that_never_reads(demo):
    silent = Client(demo)
    silent.send(b'{"cmd":"subscribe"}\n')
    a, b = Client(demo), Client(demo)
    a.ask({"cmd": "subscribe"})
    b.ask({"cmd": "subscribe"})
    rows_a = [a.row() for _ in range(40)]
    first = rows_a[0]["elapsed_ms"]
    row = b.row()
    while row["elapsed_ms"] < first:
        row = b.row()
    rows_b = [row] + [b.row() for _ in range(39)]
    assert rows_a == rows_b
    silent.close()


def test_bad_input(demo):
    other = Client(demo)
    other.ask({"cmd": "subscribe"})
    client = Client(demo)
    for line, error in [(b"hello\n", "not JSON: "),
                        (b'["get"]\n', "not a JSON object"),
                        (b'{"cmd":"fly"}\n', "unknown command: fly"),
                        (b'{"cmd":null}\n', "cmd: a string is needed")]:
        client.send(line)
        reply = client.line()
        assert reply["ok"] is False and reply["error"].startswith(error), reply
    assert client.ask({"cmd": "get"})["ok"] is True  # still connected

    try:
        client.send(b'{"cmd":"get","pad":"' + b"x" * (1024 * 1024) + b'"}\n')
    except (BrokenPipeError, ConnectionResetError):
        pass  # closed while it sent: its answer waits all the same
    assert client.line() == {"ok": False, "error": "a line over 65536 bytes: closing",
                             "closing": True}
    try:
        assert client.file.readline() == b""
    except ConnectionResetError:
        pass  # the rest of the line, unread, ended it with a reset
    other.rows.clear()
    assert other.row()["event"] == "read"
    assert other.ask({"cmd": "get"})["ok"] is True


def test_the_documented_session(demo):
    """Every line of docs/control.md's session is JSON; each request, sent again, gets a reply
    with the same fields."""
    text = (ROOT / "docs" / "control.md").read_text()
    session = re.search(r"<!-- session -->\n```\n(.*?)```", text, re.S).group(1)
    client = Client(demo)
    expected = None
    for line in session.splitlines():
        direction, text = line[:2], line[2:]
        if direction == "> ":
            assert expected is None, f"no reply documented before {line}"
            expected = client.ask(text)
            continue
        message = json.loads(text)
        if direction == "< " and "ok" in message:
            assert expected is not None, f"a reply to nothing: {line}"
            assert sorted(message) == sorted(expected), line
            for key in ("ok", "cmd", "id", "error"):
                assert message.get(key) == expected.get(key), line
            if "row" in message:
                assert list(message["row"]) == list(expected["row"]) == FIELDS
            expected = None
        else:
            assert direction == "< " and list(message) == FIELDS, line
