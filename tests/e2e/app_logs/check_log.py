#!/usr/bin/env python3
"""What a person reads after a run: the program's output and the day's JSON-lines files.

usage: check_log.py OUTPUT_FILE STATE_FOLDER [--limit N] [--visit-start TEXT]... [--allow TEXT]...

Prints the output's size and lines a second, its ESC bytes, the JSON-lines rows that do not parse,
and every line written more than N times (3 unless given) within a minute. A line is a record: a
line that starts with a timestamp and the lines after it that do not (a record's own continuation,
or a message without a stamp written at that time). It is compared without its timestamp.

With --visit-start, a record containing a TEXT starts the count over (it is counted in the visit it
starts): what each visit of a tablet writes once or twice (its connection, its end) is no repeat,
what it writes for every message, every view or every retry is. A record containing an --allow
TEXT is still listed but does not fail the check (a line written a fixed number of times for one
event). Exits 1 when any of these is found, 0 otherwise.
"""
import datetime
import json
import pathlib
import re
import sys
from collections import defaultdict, deque

EMPTY = re.compile(rb"^\S+\s+\S+:$")  # a level and a target, no message: nothing to repeat
STAMP = re.compile(rb"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?)Z?\s+")


def seconds_of(stamp):
    text = stamp.decode()
    whole, _, fraction = text.partition(".")
    moment = datetime.datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return moment.timestamp() + (float("0." + fraction) if fraction else 0.0)


def records(lines):
    """(seconds, text) of each record; lines before the first stamp say nothing of their time."""
    now, text = None, []
    for raw in lines:
        match = STAMP.match(raw)
        if match:
            if text:
                yield now, b"\n".join(text)
            now, text = seconds_of(match.group(1)), [raw[match.end():].rstrip()]
        elif now is not None and raw.strip():
            text.append(raw.rstrip())
    if text:
        yield now, b"\n".join(text)


def repeaters(lines, limit, visit_starts=()):
    """{record: most seen in one minute} for the records seen more than `limit` times in a minute."""
    seen = defaultdict(deque)
    worst = {}
    for now, text in records(lines):
        key = text
        if EMPTY.match(key):
            continue
        if any(start in text for start in visit_starts):
            seen.clear()
        times = seen[key]
        times.append(now)
        while times and now - times[0] >= 60.0:
            times.popleft()
        if len(times) > limit:
            worst[key] = max(worst.get(key, 0), len(times))
    return worst


def first_and_last(lines):
    stamps = [seconds_of(m.group(1)) for m in (STAMP.match(line) for line in lines) if m]
    return (stamps[0], stamps[-1]) if stamps else (0.0, 0.0)


def bad_rows(folder):
    bad = []
    for path in sorted(pathlib.Path(folder).rglob("*.jsonl")):
        for number, row in enumerate(path.read_bytes().split(b"\n"), 1):
            if not row:
                continue
            try:
                json.loads(row.decode("utf-8"))
            except (UnicodeDecodeError, json.JSONDecodeError) as error:
                bad.append(f"{path.name}:{number}: {error}")
    return bad


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    limit = int(argv[argv.index("--limit") + 1]) if "--limit" in argv else 3
    def given(option):
        return [argv[i + 1].encode() for i, word in enumerate(argv[:-1]) if word == option]

    visit_starts = given("--visit-start")
    allowed = given("--allow")
    output = pathlib.Path(argv[1]).read_bytes()
    lines = output.split(b"\n")
    start, end = first_and_last(lines)
    span = max(end - start, 1.0)
    rows = list(pathlib.Path(argv[2]).rglob("*.jsonl"))
    print(f"output: {len(output)} bytes, {len(lines)} lines in {span:.0f} s ({len(lines) / span:.1f} lines a second)")
    print(f"jsonl files: {len(rows)}")
    escapes = output.count(b"\x1b")
    print(f"ESC bytes: {escapes}")
    bad = bad_rows(argv[2])
    print(f"jsonl rows that do not parse: {len(bad)}")
    for line in bad[:20]:
        print("  " + line)
    worst = repeaters(lines, limit, visit_starts)
    failing = {key: count for key, count in worst.items() if not any(text in key for text in allowed)}
    within = " of one visit" if visit_starts else ""
    print(f"lines written more than {limit} times in a minute{within}: {len(failing)}, allowed: {len(worst) - len(failing)}")
    for key, count in sorted(worst.items(), key=lambda item: -item[1]):
        print(f"  {count}x{'' if key in failing else ' (allowed)'} {key.decode('utf-8', 'replace')[:300]!r}")
    return 1 if escapes or bad or failing or not rows else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
