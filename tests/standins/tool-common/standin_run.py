"""What the tool stand-ins (PSA ADAC tool, license generator) share: the
record of each run, for the tests that check how the tools are started.
Copied beside the stand-ins in the test layout; never shipped."""
import json
import os
import select


def stdin_state():
    # Closed input reads as end of file at once; an open pipe stays silent.
    try:
        ready, _, _ = select.select([0], [], [], 5)
        if ready and os.read(0, 1) == b"":
            return "closed"
    except OSError:
        return "closed"
    return "open"


def record(variable, argv):
    """Appends one JSON line (the arguments and the state of standard input)
    to the file named by the environment variable `variable`, when set."""
    path = os.environ.get(variable)
    if path:
        with open(path, "a", encoding="utf-8") as out:
            out.write(json.dumps({"args": argv, "stdin": stdin_state()}) + "\n")


def note(variable, fields):
    """Adds `fields` to the last line that `record` wrote, when recording."""
    path = os.environ.get(variable)
    if not path:
        return
    with open(path, "r", encoding="utf-8") as source:
        lines = source.read().splitlines()
    last = json.loads(lines[-1])
    last.update(fields)
    lines[-1] = json.dumps(last)
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
