"""The fixtures' logs, the window probe's output and Wine's loader trace,
read into records.

Both fixtures write one line a record, `ms\\tpid\\t...`, the host's clock in
ms and the Windows process id first (tests/fixture/fixture_log.h); a tab, CR
or LF inside a value is spelled <0x09>, <0x0d>, <0x0a>
(tests/fixture/escaped_text.h). The fake installer's records go on with an
event and key=value fields (tests/fixture/fake_installer.cpp; the NSIS
installers of tests/fixture/nsis/ write its start and exit too), the planted
library's with the loading process's module and the copy's path
(tests/fixture/planted_library.cpp).
"""

import re
from dataclasses import dataclass, field
from pathlib import Path

_ESCAPE = re.compile(r"<0x(09|0d|0a)>")


def escape(text):
    return text.replace("\t", "<0x09>").replace("\r", "<0x0d>").replace("\n", "<0x0a>")


def unescape(text):
    return _ESCAPE.sub(lambda match: chr(int(match.group(1), 16)), text)


def _lines(path):
    """(ms, pid, [fields...]) of each whole line of the file, none if it is
    missing. A line still being written has no newline yet and waits for the
    next read."""
    try:
        text = Path(path).read_bytes().decode("utf-8", errors="replace")
    except FileNotFoundError:
        return []
    lines = []
    for number, line in enumerate(text.split("\n")[:-1], 1):
        parts = line.split("\t")
        if len(parts) < 3 or not parts[0].isdigit() or not parts[1].isdigit():
            raise ValueError(f"{path}:{number} is no record: {line!r}")
        lines.append((int(parts[0]), int(parts[1]), [unescape(part) for part in parts[2:]]))
    return lines


@dataclass(frozen=True)
class Record:
    ms: int
    pid: int
    event: str
    fields: dict = field(default_factory=dict)

    def __getitem__(self, key):
        return self.fields[key]

    def get(self, key, default=None):
        return self.fields.get(key, default)


@dataclass(frozen=True)
class Process:
    start: Record
    exit: Record = None  # None while it runs

    @property
    def pid(self):
        return self.start.pid

    def runs(self, module):
        """Whether its program is `module` (a Windows path, in any case)."""
        return self.start.get("module", "").lower() == module.lower()


class FixtureLog:
    """The fake installer's log, read afresh at each question, so a check
    made while installers run sees every event so far."""

    def __init__(self, path):
        self.path = Path(path)

    def records(self):
        out = []
        for ms, pid, (event, *pairs) in _lines(self.path):
            fields = dict(pair.split("=", 1) if "=" in pair else (pair, "") for pair in pairs)
            out.append(Record(ms, pid, event, fields))
        return out

    def events(self, event, pid=None):
        return [r for r in self.records() if r.event == event and (pid is None or r.pid == pid)]

    def first(self, event, pid=None):
        found = self.events(event, pid)
        return found[0] if found else None

    def count(self, event):
        return len(self.events(event))

    def all_ended(self):
        """Every fake installer that started, handed-over copies and the
        installed programs they ran included, has logged its exit."""
        records = self.records()
        started = {r.pid for r in records if r.event == "start"}
        started |= {int(r["child"]) for r in records if r.event in ("handover", "program") and "child" in r.fields}
        ended = {r.pid for r in records if r.event == "exit"}
        return started <= ended

    def processes(self):
        """Each process that logged its start, in order of start."""
        records = self.records()
        exits = {r.pid: r for r in records if r.event == "exit"}
        return [Process(r, exits.get(r.pid)) for r in records if r.event == "start"]

    def describe(self, since_ms=None):
        """The log for a failure message: a record a line, times from since_ms."""
        records = self.records()
        if not records:
            return f"{self.path}: {'empty' if self.path.exists() else 'never written'}"
        base = records[0].ms if since_ms is None else since_ms
        lines = [f"{self.path}:"]
        for r in records:
            pairs = "".join(f"  {key}={escape(value)}" for key, value in r.fields.items())
            lines.append(f"    {r.ms - base:+7d} ms  pid {r.pid}  {r.event}{pairs}")
        return "\n".join(lines)


@dataclass(frozen=True)
class Load:
    ms: int
    pid: int
    module: str  # the loading process's program, as a Windows path
    copy: str  # the planted copy it loaded, as a Windows path


def planted_loads(path):
    """The planted library's log: one Load a copy loaded into a process."""
    return [Load(ms, pid, *fields[:2]) for ms, pid, fields in _lines(path)]


@dataclass(frozen=True)
class Window:
    pid: int
    visible: bool
    title: str
    class_name: str


def probe_windows(text):
    """window_probe --list: one top-level window a line."""
    windows = []
    for line in text.splitlines():
        pid, visible, title, class_name = line.split("\t")
        windows.append(Window(int(pid), visible == "1", unescape(title), unescape(class_name)))
    return windows


def probe_texts(text):
    """window_probe --text: one control's text a line."""
    return [unescape(line) for line in text.splitlines()]


@dataclass(frozen=True)
class ShownBox:
    caption: str
    controls: tuple  # (class, text) of each control, in the order Wine keeps them

    def texts_of(self, class_name):
        """The non-empty texts of the controls of that class (in any case)."""
        return [text for kind, text in self.controls if kind.lower() == class_name.lower() and text]


def probe_box(text):
    """window_probe --box: the caption's line, then one control a line."""
    lines = text.splitlines()
    if not lines or not lines[0].startswith("caption\t"):
        raise ValueError(f"window_probe --box gave no caption first: {text!r}")
    controls = tuple(tuple(unescape(part) for part in line.split("\t", 1)) for line in lines[1:])
    return ShownBox(unescape(lines[0].split("\t", 1)[1]), controls)


# WINEDEBUG=+pid,+loaddll: "pid:tid:trace:loaddll:function Loaded L"path" at
# address: native|builtin", the path as a C string. +relay adds the line a
# thread's own code starts with, "pid:tid:Starting thread proc address".
_LOADED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ Loaded L"(.*)" at [0-9A-Fa-f]+: \w+$')
_THREAD_STARTS = re.compile(r"^([0-9a-f]+):[0-9a-f]+:Starting thread proc ")


def loaded_after_start(trace, program):
    """From Wine's loader trace (WINEDEBUG=+pid,+loaddll,+relay), the
    libraries the process running `program` (a Windows path) loaded once its
    first thread ran its own code, as Windows paths in order; and the ones
    Wine loaded while it set the process up, before that. None when the trace
    shows no such process, or not where its code began."""
    pid, before, after, started = None, [], [], False
    for line in Path(trace).read_text(errors="replace").splitlines():
        loaded, starts = _LOADED.match(line), _THREAD_STARTS.match(line)
        if loaded:
            path = loaded.group(2).replace("\\\\", "\\")
            if pid is None and path.lower() == program.lower():
                pid = loaded.group(1)
            elif loaded.group(1) == pid:
                (after if started else before).append(path)
        elif starts and starts.group(1) == pid:
            started = True
    return (after, before) if started else None
