#!/usr/bin/python3
"""The include checker finds each kind of forbidden include and passes a tree that has none."""
import os
import subprocess
import sys
import tempfile

checker = sys.argv[1]
CASES = [
    # (file, line, forbidden?)
    ("core/a.h", '#include "storage/db_util.h"', True),
    ("core/a.h", '#include "core/b.h"', False),
    ("storage/a.cpp", "#include <QString>", True),
    ("processing/a.cpp", '#include "console/dashboard/index.h"', True),
    ("console/a.cpp", '#include "app/start_sequence.h"', True),
    ("cloud/a.cpp", '#include "link/frame.h"', True),
    ("link/a.cpp", '#include "platform/serial_line.h"', False),
    ("console/a.cpp", "#include <QWidget>", False),
    ("main.cpp", '#include "app/start_sequence.h"', False),
    ("formats/a.cpp", '#include "storage/sql_conn.h"', True),
]
failures = 0
for path, line, forbidden in CASES:
    with tempfile.TemporaryDirectory() as root:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("// case\n" + line + "\n")
        rc = subprocess.run([sys.executable, checker, root], capture_output=True, text=True).returncode
        if (rc == 1) != forbidden:
            print(f"FAIL: {path}: {line}: exit {rc}, expected {'1' if forbidden else '0'}")
            failures += 1
print(f"{len(CASES) - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
