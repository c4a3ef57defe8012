"""The Debian package: made by CPack from the build, checked with lintian and dpkg-deb, installed
into a temporary root with its maintainer scripts (dpkg --root, scripts run with DPKG_ROOT),
upgraded over itself, removed and purged; the installed gateway run from that root against the
simulators; the service unit checked by systemd-analyze."""

import json
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))
from harness import (Process, Skipped, answered_reports, parse_args, run_cases, start_cloud,  # noqa: E402
                     start_concentrator, stored_reports)

OPTS = parse_args(sys.argv[1:])
BASE = "opt/tankgate"


def need(*tools):
    for tool in tools:
        if not shutil.which(tool):
            raise Skipped("%s is not installed" % tool)


_deb = {}


def package():
    """The .deb made from the build (once per run, into a folder of this test's own)."""
    if "path" not in _deb:
        need("cpack", "dpkg-deb", "dpkg-shlibdeps")
        out = tempfile.mkdtemp(prefix="tankgate-deb-")
        done = subprocess.run([OPTS["cpack"], "--config", os.path.join(OPTS["build"], "CPackConfig.cmake"),
                               "-B", out], capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
        debs = [n for n in os.listdir(out) if n.endswith(".deb")]
        assert debs == ["tankgate_%s_amd64.deb" % version()], debs
        _deb["path"] = os.path.join(out, debs[0])
        _deb["dir"] = out
    return _deb["path"]


def version():
    cache = open(os.path.join(OPTS["build"], "CMakeCache.txt")).read()
    return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\S+)", cache, re.M).group(1)


def make_root(tmp):
    """An empty system root for dpkg: its database, and user and group files with dialout."""
    root = os.path.join(tmp, "root")
    for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "etc"):
        os.makedirs(os.path.join(root, d))
    for name in ("var/lib/dpkg/status", "var/lib/dpkg/available"):
        open(os.path.join(root, name), "w").close()
    files = {"passwd": "root:x:0:0:root:/root:/bin/sh\n", "group": "root:x:0:\ndialout:x:20:\n",
             "shadow": "root:*:19000:0:99999:7:::\n", "gshadow": "root:*::\ndialout:*::\n"}
    for name, text in files.items():
        with open(os.path.join(root, "etc", name), "w") as f:
            f.write(text)
    return root


def dpkg(root, *args):
    need("dpkg")
    if os.geteuid() != 0:
        raise Skipped("installing into a root needs root rights (the scripts hand files to the tankgate user)")
    done = subprocess.run(["dpkg", "--root=" + root, "--force-script-chrootless", "--force-depends",
                           "--log=/dev/null"] + list(args), capture_output=True, text=True)
    assert done.returncode == 0, (args, done.stdout, done.stderr)
    return done


def entry(root, db, name):
    """The fields of `name` in the root's /etc/`db` (passwd, group)."""
    for line in open(os.path.join(root, "etc", db)):
        fields = line.rstrip("\n").split(":")
        if fields[0] == name:
            return fields
    return None


def read(path):
    with open(path, "rb") as f:
        return f.read()


def case_package_contents_depends_and_lintian(tmp):
    deb = package()
    listing = subprocess.run(["dpkg-deb", "--contents", deb], capture_output=True, text=True, check=True).stdout
    entries = {}
    for line in listing.splitlines():
        parts = line.split()
        entries[parts[5].lstrip(".").rstrip("/")] = parts[1]
    for path in ("/opt/tankgate/tankgate", "/opt/tankgate/static/image/icon.ico",
                 "/opt/tankgate/static/qss", "/opt/tankgate/KTR-5530/lib/x64/rs485on",
                 "/opt/tankgate/share/defaults/config.ini", "/opt/tankgate/share/defaults/data.db",
                 "/lib/systemd/system/tankgate.service", "/usr/share/applications/tankgate.desktop",
                 "/opt/tankgate/share/defaults/tankgate-autostart.desktop",
                 "/usr/share/icons/hicolor/scalable/apps/tankgate.svg", "/usr/share/doc/tankgate/copyright",
                 "/usr/share/doc/tankgate/README"):
        assert path in entries, (path, sorted(entries))
    # Nothing in /etc: dpkg would keep it at a removal (the autostart entry is placed by postinst).
    assert not [p for p in entries if p.startswith("/etc/")], [p for p in entries if p.startswith("/etc/")]
    # The site's state is never a package file: dpkg would replace it at an upgrade.
    for path in ("/opt/tankgate/conf/config.ini", "/opt/tankgate/bin/data.db"):
        assert path not in entries, path
    assert not [p for p in entries if p.startswith("/opt/tankgate/tools")], "the simulators were packaged"
    assert set(entries.values()) == {"root/root"}, set(entries.values())
    assert not [p for p in entries if p.startswith("/usr/local")], "files outside the base folder's prefix"

    control = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends"],
                             capture_output=True, text=True, check=True).stdout
    fields = dict(l.split(": ", 1) for l in control.splitlines())
    assert fields["Package"] == "tankgate" and fields["Architecture"] == "amd64", fields
    depends = fields["Depends"]
    # Computed from the program's shared libraries, with versions.
    for lib in ("libc6 (>=", "libsqlite3-0 (>=", "libcurl4 (>=", "libqt5widgets5 (>=", "libsystemd0"):
        assert lib in depends, (lib, depends)
    conffiles = subprocess.run(["dpkg-deb", "--info", deb, "conffiles"], capture_output=True, text=True).stdout
    assert "config.ini" not in conffiles and "data.db" not in conffiles, conffiles

    need("lintian")
    done = subprocess.run(["lintian", "-I", "--pedantic", deb], capture_output=True, text=True)
    tags = [l for l in done.stdout.splitlines() if re.match(r"^[EWIPX]: ", l)]
    for tag in tags:
        print("  lintian: " + tag)
    assert not [t for t in tags if t.startswith(("E: ", "W: "))], tags
    assert not [t for t in tags if "hardening" in t], tags
    assert done.returncode == 0, (done.stdout, done.stderr)


def case_programs_are_hardened_and_the_unit_names_a_shipped_document(tmp):
    deb = package()
    tree = os.path.join(tmp, "tree")
    subprocess.run(["dpkg-deb", "-x", deb, tree], check=True)
    unit = open(os.path.join(tree, "lib/systemd/system/tankgate.service")).read()
    docs = re.findall(r"^Documentation=(.*)$", unit, re.M)
    assert docs, "the unit names no documentation"
    for doc in " ".join(docs).split():
        assert doc.startswith("file:"), doc
        assert os.path.isfile(os.path.join(tree, doc[len("file:"):].lstrip("/"))), doc + " is not in the package"
    elves = ["opt/tankgate/tankgate", "opt/tankgate/KTR-5530/lib/x64/rs485on",
             "opt/tankgate/KTR-5530/lib/x64/libqvuart.so", "opt/tankgate/KTR-5530/lib/x64/libQvGeneralIo.so"]
    for elf in elves:
        path = os.path.join(tree, elf)
        # Full relro with immediate binding: GNU_RELRO and BIND_NOW (or FLAGS NOW) in the dynamic section.
        headers = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True, check=True).stdout
        dynamic = subprocess.run(["readelf", "-dW", path], capture_output=True, text=True, check=True).stdout
        assert "GNU_RELRO" in headers, elf + ": no relro"
        assert re.search(r"\(BIND_NOW\)|\(FLAGS\).*\bNOW\b|\(FLAGS_1\).*\bNOW\b", dynamic), elf + ": no -z now"
    # The program uses libc functions that _FORTIFY_SOURCE guards: their checked forms only.
    symbols = subprocess.run(["readelf", "--dyn-syms", "-W", os.path.join(tree, elves[0])], capture_output=True,
                             text=True, check=True).stdout
    assert re.search(r"__\w+_chk\b", symbols), "the program calls no fortified function"
    # hardening-check on each: every check but control-flow enforcement, which Debian 12's
    # hardening flags do not include; rs485on's one function has no buffer for the stack
    # protector to guard.
    need("hardening-check")
    for elf in elves:
        skips = ["--nocfprotection"] + (["--nostackprotector"] if elf.endswith("rs485on") else [])
        done = subprocess.run(["hardening-check"] + skips + [os.path.join(tree, elf)], capture_output=True, text=True)
        print("\n".join("  " + l for l in done.stdout.splitlines()))
        assert done.returncode == 0, (done.stdout, done.stderr)
        for check in ("Fortify Source functions", "Read-only relocations", "Immediate binding"):
            assert re.search(r"%s: (yes|unknown, no protectable)" % check, done.stdout), (elf, check, done.stdout)


def case_install_upgrade_remove_and_purge_keep_the_site_state_until_purge(tmp):
    deb = package()
    root = make_root(tmp)
    base = os.path.join(root, BASE)
    config, db = os.path.join(base, "conf/config.ini"), os.path.join(base, "bin/data.db")

    dpkg(root, "-i", deb)
    user, group = entry(root, "passwd", "tankgate"), entry(root, "group", "tankgate")
    assert user and group, "no tankgate user in the root"
    assert user[6] == "/usr/sbin/nologin" and int(user[2]) < 1000, user
    assert "tankgate" in entry(root, "group", "dialout")[3].split(","), entry(root, "group", "dialout")
    uid, gid = int(user[2]), int(group[2])
    for d in ("conf", "bin", "log"):
        st = os.stat(os.path.join(base, d))
        assert (st.st_uid, st.st_gid) == (uid, gid), (d, st.st_uid, st.st_gid)
    for f in (config, db):
        assert os.stat(f).st_uid == uid, f
    for f in ("tankgate", "static", "KTR-5530/lib/x64/rs485on", "share/defaults/config.ini"):
        assert os.stat(os.path.join(base, f)).st_uid == 0, f
    assert read(config) == read(os.path.join(base, "share/defaults/config.ini"))
    assert read(db) == read(os.path.join(base, "share/defaults/data.db"))
    link = os.path.join(root, "etc/tankgate/config.ini")
    assert os.readlink(link) == "/opt/tankgate/conf/config.ini", os.readlink(link)

    # The site's own settings and history.
    with open(config, "a") as f:
        f.write("# site: engine room panel 2\n")
    con = sqlite3.connect(db)
    con.execute("INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer) "
                "VALUES ('TK7', '0030204', '40', '003', '02', '04')")
    con.commit()
    con.close()
    kept = {config: read(config), db: read(db)}
    assert kept[config] != read(os.path.join(base, "share/defaults/config.ini"))

    def unchanged(when):
        for path, data in kept.items():
            assert read(path) == data, "%s changed by the %s" % (path, when)

    # What the gateway makes while it runs, as an earlier version (0644 under the service's
    # umask) or an operator's umask left it: without group write. A link among them is not
    # followed by the upgrade's mode fixes.
    outside = os.path.join(tmp, "outside")
    with open(outside, "w") as f:
        f.write("not the site's\n")
    os.chmod(outside, 0o600)
    made = {"log/data.log": 0o640, "log/data.log.20240101": 0o600, "log/error.log": 0o640,
            "bin/readings.journal": 0o640, "bin/readings.journal.000001": 0o640, "bin/journal/000001.seg": 0o600,
            "bin/data.db-journal": 0o644}
    for name, mode in made.items():
        path = os.path.join(base, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("made by the gateway\n")
        os.chmod(path, mode)
    os.chmod(os.path.join(base, "bin/journal"), 0o750)
    os.symlink(outside, os.path.join(base, "log/elsewhere.log"))
    autostart = os.path.join(root, "etc/xdg/autostart/tankgate.desktop")
    shipped_autostart = read(os.path.join(base, "share/defaults/tankgate-autostart.desktop"))
    assert read(autostart) == shipped_autostart
    assert b"\nTryExec=/opt/tankgate/tankgate\n" in shipped_autostart
    # The entry as the packages that shipped it as a conffile left it: the upgrade renews it.
    with open(autostart, "w") as f:
        f.write(EARLIER_AUTOSTART)

    dpkg(root, "-i", deb)  # the upgrade over itself
    unchanged("upgrade")
    assert len([l for l in open(os.path.join(root, "etc/passwd")) if l.startswith("tankgate:")]) == 1
    for name in list(made) + ["bin/journal"]:
        st = os.stat(os.path.join(base, name))
        assert st.st_mode & 0o060 == 0o060 and st.st_gid == gid, (name, oct(st.st_mode), st.st_gid)
    assert os.stat(outside).st_mode & 0o777 == 0o600, "the upgrade followed a link out of the site"
    assert read(autostart) == shipped_autostart, "the earlier autostart entry was not renewed"

    dpkg(root, "--remove", "tankgate")
    unchanged("removal")
    assert not os.path.exists(os.path.join(base, "tankgate")), "the program stayed after the removal"
    assert not os.path.lexists(autostart), "the autostart entry stayed after the removal, naming a program that is gone"

    dpkg(root, "-i", deb)  # a reinstall finds the kept state
    unchanged("reinstall")
    assert read(autostart) == shipped_autostart
    # A site that turned the console's autostart off keeps its choice across an upgrade and a removal.
    with open(autostart, "ab") as f:
        f.write(b"Hidden=true\n")
    edited = read(autostart)
    dpkg(root, "-i", deb)
    assert read(autostart) == edited, "the upgrade replaced the site's autostart entry"
    dpkg(root, "--remove", "tankgate")
    assert read(autostart) == edited, "the removal deleted the site's autostart entry"
    dpkg(root, "-i", deb)

    # The reading journal and one moved aside: a purge takes them too, so that a later install never
    # finds an old site's readings.
    journal = os.path.join(base, "bin/readings.journal")
    aside = journal + ".foreign-20270101-000000"
    for path in (journal, aside):
        with open(path, "wb") as f:
            f.write(b"TGJOURNL")
    dpkg(root, "--purge", "tankgate")
    for path in (config, db, journal, aside, os.path.join(base, "log"), link, autostart):
        assert not os.path.lexists(path), path + " stayed after the purge"
    assert not os.path.lexists(base), "the purge left %s: %s" % (base, sorted(os.listdir(base)))
    assert read(outside) == b"not the site's\n"


# /etc/xdg/autostart/tankgate.desktop as the packages that shipped it as a dpkg conffile had it.
EARLIER_AUTOSTART = """[Desktop Entry]
Type=Application
Name=Varno-Cloud
Comment=Operator console of the tankgate gateway station, started at login
Exec=/opt/tankgate/tankgate
Icon=tankgate
Terminal=false
NoDisplay=true
X-GNOME-Autostart-enabled=true
"""


def case_installed_gateway_answers_and_stores_a_report(tmp):
    deb = package()
    root = make_root(tmp)
    dpkg(root, "-i", deb)
    base = os.path.join(root, BASE)
    cloud, coap_port, https_base, ca_file = start_cloud(OPTS["tools"], tmp)
    report_path = os.path.join(tmp, "concentrator-report.json")
    concentrator, link = start_concentrator(OPTS["tools"], tmp, "--gauges", "1", "--interval", "2",
                                            "--params", "none", "--wait-open", "30", "--report", report_path)
    config = os.path.join(base, "conf/config.ini")
    text = open(config, encoding="utf-8").read()
    for section, key, value in (("SERVER", "serial_port", link), ("CLOUD", "coap_host", "127.0.0.1"),
                                ("CLOUD", "coap_port", coap_port), ("CLOUD", "https_base", https_base),
                                ("CLOUD", "ca_file", ca_file)):
        text, n = re.subn(r"(?ms)(^\[%s\].*?^)%s\s*=[^\n]*" % (section, key), r"\g<1>%s = %s" % (key, value),
                          text, count=1)
        assert n == 1, (section, key)
    with open(config, "w", encoding="utf-8") as f:
        f.write(text)

    env = dict(os.environ, QVGENERALIO_SIM=os.path.join(tmp, "panel.state"))
    gateway = Process("tankgate", [os.path.join(base, "tankgate"), "--headless"], tmp, env=env)
    db = os.path.join(base, "bin/data.db")
    deadline = time.monotonic() + 40
    stored = 0
    while time.monotonic() < deadline and not stored:
        assert gateway.proc.poll() is None, "the gateway ended: %s" % gateway.lines
        time.sleep(0.5)
        con = sqlite3.connect(db, timeout=10)
        stored = con.execute("SELECT count(*) FROM his_data").fetchone()[0]
        con.close()
    assert stored, "no report stored within 40 s"
    assert concentrator.stop() == 0
    assert gateway.stop(timeout=20) == 0
    assert cloud.stop() == 0
    with open(report_path) as f:
        answered = answered_reports(json.load(f))

    class Installed:
        pass
    site = Installed()
    site.query = lambda sql, params=(): sqlite3.connect(db).execute(sql, params).fetchall()
    stored_now = stored_reports(site)
    assert answered, "the concentrator saw no answer"
    assert set(answered) <= set(stored_now), (sorted(answered), sorted(stored_now))
    assert os.path.exists(os.path.join(base, "log/data.log"))


class ReadyNotices:
    """The service manager's end of NOTIFY_SOCKET: READY=1 comes once the start is done (the
    database, the reading journal and the serial port open)."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        os.chmod(path, 0o666)  # the gateway runs as another user

    def wait_ready(self, gateway, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            assert gateway.proc.poll() is None, "the gateway ended: %s" % gateway.lines
            self.sock.settimeout(0.5)
            try:
                if "READY=1" in self.sock.recv(4096).decode().split("\n"):
                    return
            except socket.timeout:
                pass
        raise AssertionError("no READY within %s s: %s" % (timeout, gateway.lines))


def case_a_second_member_of_the_group_starts_on_a_site_the_service_has_used(tmp):
    """The service (the tankgate user, umask 0007) runs on the installed site; then an operator,
    another user whose groups include tankgate and dialout and whose umask is 0022, starts the
    gateway on the same site, and the service starts again after the operator."""
    need("setpriv")
    deb = package()
    os.chmod(tmp, 0o755)  # the users below reach the installed root through it
    root = make_root(tmp)
    dpkg(root, "-i", deb)
    base = os.path.join(root, BASE)
    uid, gid = int(entry(root, "passwd", "tankgate")[2]), int(entry(root, "group", "tankgate")[2])
    dialout = int(entry(root, "group", "dialout")[2])
    operator = 4711
    master, slave = os.openpty()
    port = os.ttyname(slave)
    os.chown(port, 0, dialout)
    os.chmod(port, 0o660)
    config = os.path.join(base, "conf/config.ini")
    text = open(config, encoding="utf-8").read()
    text, n = re.subn(r"(?m)^serial_port\s*=.*$", "serial_port = " + port, text, count=1)
    assert n == 1
    with open(config, "w", encoding="utf-8") as f:
        f.write(text)
    notices = ReadyNotices(os.path.join(tmp, "notify.sock"))
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/nonexistent", "NOTIFY_SOCKET": notices.path,
           "QVGENERALIO_SIM": os.path.join(tmp, "panel.state")}
    data_log, error_log = os.path.join(base, "log/data.log"), os.path.join(base, "log/error.log")

    def run_as(name, user, groups, umask, form=("--headless",), extra=None):
        argv = ["setpriv", "--reuid=%d" % user, "--regid=%d" % (gid if user == uid else user),
                "--groups=" + ",".join(str(g) for g in groups), "--",
                "/bin/sh", "-c", 'umask %s && exec "$0" "$@"' % umask, os.path.join(base, "tankgate")] + list(form)
        gateway = Process(name, argv, tmp, env=dict(env, **(extra or {})))
        notices.wait_ready(gateway)
        assert gateway.stop(timeout=20) == 0, gateway.lines

    run_as("service", uid, [dialout], "0007")
    for name in ("log/data.log", "log/error.log", "bin/data.db"):
        mode = os.stat(os.path.join(base, name)).st_mode & 0o777
        assert mode == 0o660, (name, oct(mode))
    journals = [n for n in os.listdir(os.path.join(base, "bin")) if n.startswith("readings.journal") or n == "journal"]
    assert journals, os.listdir(os.path.join(base, "bin"))
    starts = len(open(data_log).read().splitlines())

    run_as("operator", operator, [gid, dialout], "0022")
    lines = open(data_log).read().splitlines()
    assert len(lines) > starts and "first start" in lines[starts], lines
    # The console too (offscreen): its queries read the database the service wrote.
    run_as("operator-console", operator, [gid, dialout], "0022", form=[], extra={"QT_QPA_PLATFORM": "offscreen"})
    trouble = [l for l in open(error_log).read().splitlines() if "cannot" in l or "Permission denied" in l]
    assert not trouble, trouble

    # A data log the operator may not write (an earlier version's 0640): the gateway runs on and
    # the error log says so once.
    os.chmod(data_log, 0o640)
    before = len(open(error_log).read().splitlines())
    run_as("operator-unheard", operator, [gid, dialout], "0022")
    told = [l for l in open(error_log).read().splitlines()[before:] if "data.log" in l]
    assert len(told) == 1 and "cannot be written (Permission denied)" in told[0], told
    # An upgrade gives the group its write again.
    dpkg(root, "-i", deb)
    assert os.stat(data_log).st_mode & 0o060 == 0o060

    run_as("service-again", uid, [dialout], "0007")
    os.close(master), os.close(slave)


def case_service_unit_verifies_and_is_hardened(tmp):
    need("systemd-analyze", "dpkg-deb")
    deb = package()
    tree = os.path.join(tmp, "tree")
    subprocess.run(["dpkg-deb", "-x", deb, tree], check=True)
    unit = open(os.path.join(tree, "lib/systemd/system/tankgate.service")).read()
    for line in ("Type=notify", "WatchdogSec=30s", "Restart=on-failure", "ExecStart=/opt/tankgate/tankgate --headless",
                 "User=tankgate", "SupplementaryGroups=dialout", "ProtectSystem=strict",
                 "ReadWritePaths=/opt/tankgate/conf /opt/tankgate/bin /opt/tankgate/log",
                 "NoNewPrivileges=yes", "PrivateTmp=yes"):
        assert re.search("^%s$" % re.escape(line), unit, re.M), line
    stop = int(re.search(r"^TimeoutStopSec=(\d+)s$", unit, re.M).group(1))
    assert 10 < stop <= 30, stop  # above the worker's drain and its short-lived tasks' wait
    # The unit as it would be installed, with the program path pointing into the unpacked tree.
    local = os.path.join(tmp, "tankgate.service")
    with open(local, "w") as f:
        f.write(unit.replace("/opt/tankgate/", os.path.join(tree, "opt/tankgate") + "/"))
    done = subprocess.run(["systemd-analyze", "verify", "--man=no", local], capture_output=True, text=True)
    assert done.returncode == 0 and not done.stderr.strip(), (done.stdout, done.stderr)
    done = subprocess.run(["systemd-analyze", "security", "--offline=yes", local], capture_output=True, text=True)
    m = re.search(r"Overall exposure level for tankgate\.service: (\d+\.\d+)", done.stdout)
    assert m, (done.stdout[-2000:], done.stderr)
    print("  exposure: " + m.group(1))
    assert float(m.group(1)) <= 3.0, done.stdout


if __name__ == "__main__":
    try:
        rc = run_cases([case_package_contents_depends_and_lintian,
                        case_programs_are_hardened_and_the_unit_names_a_shipped_document,
                        case_a_second_member_of_the_group_starts_on_a_site_the_service_has_used,
                        case_install_upgrade_remove_and_purge_keep_the_site_state_until_purge,
                        case_installed_gateway_answers_and_stores_a_report,
                        case_service_unit_verifies_and_is_hardened], prefix="tankgate-package-")
    finally:
        if "dir" in _deb:
            shutil.rmtree(_deb["dir"], ignore_errors=True)
    sys.exit(rc)
