"""The durability layer of the power-cut test on its own: small programs of file calls (Debian's
Python, whose os functions are the libc calls) run under it and are cut at a chosen event; the
durable image must hold exactly what the syncs made durable.
Usage: powercut_layer_test.py --layer SO"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import parse_args  # noqa: E402

OPTS = parse_args(sys.argv[1:])

# Every program starts in a base folder holding "old" ("old content") and "d/kept" ("kept").
# (name, program, crash point, image as {path: content, or None for a folder}[, the bytes written
# to the serial line by the cut: (done, begun)])
CASES = [
    ("a new file synced in a folder never synced is gone",
     """
fd = os.open("new", os.O_CREAT | os.O_WRONLY, 0o644); os.write(fd, b"data"); os.fsync(fd)
os.write(fd, b"!")
""", "write new python##2", {"old": "old content", "d": None, "d/kept": "kept"}),
    ("a new name made durable by the folder's sync, its content never synced, is empty",
     """
fd = os.open("new", os.O_CREAT | os.O_WRONLY, 0o644); os.write(fd, b"data")
os.fsync(os.open(".", os.O_RDONLY)); os.write(fd, b"!")
""", "write new python##2", {"old": "old content", "new": "", "d": None, "d/kept": "kept"}),
    ("fdatasync and the folder's fsync keep both",
     """
fd = os.open("new", os.O_CREAT | os.O_WRONLY, 0o644); os.write(fd, b"data"); os.fdatasync(fd)
os.fsync(os.open(".", os.O_RDONLY)); os.write(fd, b"!")
""", "write new python##2", {"old": "old content", "new": "data", "d": None, "d/kept": "kept"}),
    ("an unsynced truncation and rewrite of a file there at the start leave it as it was",
     """
fd = os.open("old", os.O_WRONLY | os.O_TRUNC); os.write(fd, b"x"); os.unlink("old")
""", "unlink old python##1", {"old": "old content", "d": None, "d/kept": "kept"}),
    ("a write in the middle and a sync: old bytes around the new ones",
     """
fd = os.open("old", os.O_RDWR); os.pwrite(fd, b"NEW", 4); os.fsync(fd); os.pwrite(fd, b"XXXXXXXXXXXXXXX", 0)
os.fsync(fd)
""", "sync old python##2", {"old": "old NEWtent", "d": None, "d/kept": "kept"}),
    ("a rename over a file with the folder synced but the new content not: an empty file",
     """
fd = os.open("tmp", os.O_CREAT | os.O_WRONLY, 0o644); os.write(fd, b"new content")
os.rename("tmp", "old"); os.fsync(os.open(".", os.O_RDONLY)); os.unlink("d/kept")
""", "unlink d/kept python##1", {"old": "", "d": None, "d/kept": "kept"}),
    ("the same with the content synced before the rename: the new content",
     """
fd = os.open("tmp", os.O_CREAT | os.O_WRONLY, 0o644); os.write(fd, b"new content"); os.fsync(fd)
os.rename("tmp", "old"); os.fsync(os.open(".", os.O_RDONLY)); os.unlink("d/kept")
""", "unlink d/kept python##1", {"old": "new content", "d": None, "d/kept": "kept"}),
    ("a rename not synced: the old name and content",
     """
fd = os.open("tmp", os.O_CREAT | os.O_WRONLY, 0o644); os.write(fd, b"new content"); os.fsync(fd)
os.rename("tmp", "old"); os.unlink("d/kept")
""", "unlink d/kept python##1", {"old": "old content", "d": None, "d/kept": "kept"}),
    ("an unlink made durable, then a new file of the same name that is not",
     """
os.unlink("d/kept"); os.fsync(os.open("d", os.O_RDONLY))
fd = os.open("d/kept", os.O_CREAT | os.O_WRONLY, 0o644); os.write(fd, b"again"); os.fsync(fd)
os.mkdir("e")
""", "mkdir e python##1", {"old": "old content", "d": None}),
    ("a folder made and synced with its parent, a file in it synced but not the folder",
     """
os.mkdir("e"); os.fsync(os.open(".", os.O_RDONLY))
fd = os.open("e/f", os.O_CREAT | os.O_WRONLY, 0o644); os.write(fd, b"f"); os.fsync(fd)
os.unlink("old")
""", "unlink old python##1", {"old": "old content", "d": None, "d/kept": "kept", "e": None}),
    ("the crash point by number: before the 2nd event (the sync)",
     """
fd = os.open("old", os.O_WRONLY | os.O_APPEND); os.write(fd, b" more"); os.fsync(fd)
""", "2", {"old": "old content", "d": None, "d/kept": "kept"}),
    ("and before the event after it: the sync took effect",
     """
fd = os.open("old", os.O_WRONLY | os.O_APPEND); os.write(fd, b" more"); os.fsync(fd); os.unlink("old")
""", "3", {"old": "old content more", "d": None, "d/kept": "kept"}),
    ("writes to the serial line (a pty made after the start) are counted up to the cut, others not",
     """
m, s = os.openpty(); os.symlink(os.ttyname(s), os.environ["TANKGATE_POWERCUT_LINE"])
os.write(s, b"reply"); os.write(1, b"not the line"); os.write(s, b"!!")
fd = os.open("old", os.O_WRONLY | os.O_APPEND); os.write(fd, b" more"); os.write(s, b"after the cut")
""", "write old python##1", {"old": "old content", "d": None, "d/kept": "kept"}, (7, 7)),
]


def image_of(root):
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        for d in dirnames:
            out[os.path.normpath(os.path.join(rel, d))] = None
        for f in filenames:
            with open(os.path.join(dirpath, f)) as fh:
                out[os.path.normpath(os.path.join(rel, f))] = fh.read()
    return out


def run(program, at, tmp):
    base = os.path.join(tmp, "base")
    os.makedirs(os.path.join(base, "d"))
    with open(os.path.join(base, "old"), "w") as f:
        f.write("old content")
    with open(os.path.join(base, "d", "kept"), "w") as f:
        f.write("kept")
    env = dict(os.environ, LD_PRELOAD=os.path.abspath(OPTS["layer"]), TANKGATE_POWERCUT_BASE=base, TANKGATE_POWERCUT_AT=at,
               TANKGATE_POWERCUT_TRACE=os.path.join(tmp, "trace"), TANKGATE_POWERCUT_STORE=os.path.join(tmp, "store"),
               TANKGATE_POWERCUT_IMAGE=os.path.join(tmp, "image"), TANKGATE_POWERCUT_LINE=os.path.join(tmp, "line"))
    # Before the first event: the process name (the thread's name in the kinds) is "python" plus digits.
    p = subprocess.run(["/usr/bin/python3", "-c", "import os\n" + program], cwd=base, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p, os.path.join(tmp, "image"), os.path.join(tmp, "trace")


def main():
    failed = 0
    for name, program, at, want, *line in CASES:
        with tempfile.TemporaryDirectory(prefix="tankgate-layer-") as tmp:
            p, image, trace = run(program, at, tmp)
            problems = []
            if p.returncode != -9:
                problems.append("not cut (exit %s): %s" % (p.returncode, p.stdout[-500:]))
            elif image_of(image) != want:
                problems.append("image %s, want %s" % (image_of(image), want))
            if line and p.returncode == -9:
                with open(os.path.join(tmp, "store", "crashed")) as f:
                    noted = f.read().splitlines()[1:]
                if noted != ["line\t%d\t%d" % line[0]]:
                    problems.append("line bytes noted %s, want %s" % (noted, line[0]))
            with open(trace) as f:
                events = [l.rstrip("\n").split("\t") for l in f]
            if any(not k.split(" ")[2].startswith("python#") for _, k in events):
                problems.append("kinds: %s" % events)
            print("%s %s" % ("FAIL" if problems else "ok  ", name))
            for pr in problems:
                print("     " + pr)
            failed += bool(problems)
    print("%d of %d cases failed" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
