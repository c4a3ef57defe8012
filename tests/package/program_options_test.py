"""The installed program's command line: --version, --help, an unknown option, and a windowed
start without a display or without an X server at its display. None of them may write anything into the base folder."""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from harness import Site, parse_args, run_cases  # noqa: E402

OPTS = parse_args(sys.argv[1:])
NO_DISPLAY = {"DISPLAY": None, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None}

# args, environment changes (None: unset), exit code, stdout pattern, stderr pattern ("" = empty)
CASES = [
    (["--version"], NO_DISPLAY, 0, r"\Atankgate \d+\.\d+\.\d+\n\Z", ""),
    (["--help"], NO_DISPLAY, 0, r"(?s)\AUsage:.*--headless.*--version.*--help", ""),
    (["-h"], NO_DISPLAY, 0, r"\AUsage:", ""),
    (["--bogus"], NO_DISPLAY, 2, "", r"(?s)\Atankgate: unknown option: --bogus\nUsage:.*--headless"),
    (["--headless", "now"], NO_DISPLAY, 2, "", r"(?s)\Atankgate: unexpected argument: now\nUsage:"),
    ([], NO_DISPLAY, 1, "", r"\Atankgate: no display[^\n]*--headless is the server form[^\n]*\n\Z"),
    ([], dict(NO_DISPLAY, QT_QPA_PLATFORM="xcb"), 1, "", r"\Atankgate: no display[^\n]*\n\Z"),
]


def silent_display():
    """A DISPLAY where no X server listens on this machine."""
    unix = open("/proc/net/unix").read()
    for n in range(187, 400):
        path = "/tmp/.X11-unix/X%d" % n
        if not os.path.exists(path) and path not in unix:
            return ":%d" % n
    raise AssertionError("no free display number")


# A DISPLAY without an X server behind it ends like no display at all: no abort inside Qt.
CASES += [
    ([], dict(NO_DISPLAY, DISPLAY=silent_display()), 1, "",
     r"\Atankgate: no X server answers at the display :\d+[^\n]*--headless is the server form[^\n]*\n\Z"),
    ([], dict(NO_DISPLAY, DISPLAY=silent_display(), QT_QPA_PLATFORM="xcb"), 1, "", r"\Atankgate: no X server[^\n]*\n\Z"),
]


def case_command_line_forms(tmp):
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    before = {p: open(os.path.join(site.base, p), "rb").read() for p in ("conf/config.ini", "bin/data.db")}
    failures = []
    for args, changes, code, out, err in CASES:
        env = dict(site.env)
        for k, v in changes.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        done = subprocess.run([os.path.join(site.base, "tankgate")] + args, env=env, capture_output=True,
                              text=True, timeout=20, stdin=subprocess.DEVNULL)
        seen = (done.returncode, done.stdout, done.stderr)
        ok = done.returncode == code
        ok = ok and (re.search(out, done.stdout) if out else done.stdout == "")
        ok = ok and (re.search(err, done.stderr) if err else done.stderr == "")
        if not ok:
            failures.append((args, changes, seen))
        if os.path.exists(os.path.join(site.base, "log")):
            failures.append((args, "wrote the log folder"))
            break
    after = {p: open(os.path.join(site.base, p), "rb").read() for p in before}
    assert after == before, "a form changed the configuration or the database"
    assert not failures, failures


if __name__ == "__main__":
    sys.exit(run_cases([case_command_line_forms], prefix="tankgate-options-"))
