"""Start-up of the installed gateway: the log folder, the interface-mode tool, the start-up
values, and the failures that end a start."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Site, parse_args, run_cases  # noqa: E402

OPTS = parse_args(sys.argv[1:])


def new_site(tmp):
    return Site(OPTS["build"], OPTS["cmake"], tmp)


def wait_for(predicate, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def open_pty():
    master, slave = os.openpty()
    return master, os.ttyname(slave), slave


def case_first_start_creates_the_log_folder(tmp):
    site = new_site(tmp)
    assert not os.path.exists(os.path.join(site.base, "log"))
    master, path, slave = open_pty()
    site.set_config("SERVER", "serial_port", path)
    gw = site.gateway(tmp)
    assert wait_for(lambda: site.log_lines("data.log")), "no data log"
    assert os.path.exists(os.path.join(site.base, "log", "error.log"))
    first = site.log_lines("data.log")[0]
    version = site.config()[("DEFAULT", "version")]
    assert first.endswith(" ==== first start and the version is " + version), first
    rc = gw.stop()
    assert rc == 0, rc
    os.close(master), os.close(slave)


def case_interface_tool_follows_the_setting_and_its_end_is_logged_once(tmp):
    # setting, hardware the tool cannot open, mode byte after the run (None: not looked at; the
    # simulated hardware still takes the accesses after a failed open), the error log's line on the tool
    cases = (("0", False, "0x0C", None),
             ("1", False, "0x05", "rs485on switched the first serial port to RS-485"),
             ("1", True, None, "rs485on failed, the first serial port is not switched to RS-485 "
                                 "(exit code 0, output: QvGeneralIoOpen fail)"))
    for n, (setting, open_fails, expected, line) in enumerate(cases):
        site = new_site(os.path.join(tmp, "ktr%d" % n))
        if open_fails:
            with open(site.panel_state, "a") as f:
                f.write("open_fails = 1\n")
        master, path, slave = open_pty()
        site.set_config("SERVER", "serial_port", path)
        site.set_config("DEFAULT", "KTR5530_485", setting)
        gw = site.gateway(site.root)
        assert wait_for(lambda: site.log_lines("data.log")), "no data log"

        def tool_lines():
            return [l for l in site.log_lines("error.log") if "rs485on" in l]
        if line:
            assert wait_for(tool_lines), "the tool's end was not logged"
        assert gw.stop() == 0
        assert [l.split(" - ", 1)[1] for l in tool_lines()] == ([line] if line else []), (setting, tool_lines())
        with open(site.panel_state) as f:
            state = f.read()
        assert expected is None or "port.0x304 = %s" % expected in state, (setting, state)
        os.close(master), os.close(slave)


def case_missing_tool_ends_the_start(tmp):
    site = new_site(tmp)
    master, path, slave = open_pty()
    site.set_config("SERVER", "serial_port", path)
    site.set_config("DEFAULT", "KTR5530_485", "1")
    os.remove(os.path.join(site.base, "KTR-5530", "lib", "x64", "rs485on"))
    gw = site.gateway(tmp)
    rc = gw.proc.wait(timeout=15)
    gw.stop()
    assert rc == 1, rc
    errors = site.log_lines("error.log")
    assert len(errors) == 1 and "rs485on" in errors[0], errors
    assert any("start failed" in l and "rs485on" in l for l in gw.lines), gw.lines
    assert not site.log_lines("data.log"), "the start went on"
    os.close(master), os.close(slave)


def case_missing_serial_port_ends_the_start_after_the_start_up_values(tmp):
    site = new_site(tmp)
    site.set_config("SERVER", "serial_port", os.path.join(tmp, "no-such-port"))
    site.set_config("DATA", "alarm_alert_number", '"2012345678,2087654321"')
    site.set_config("SYSINFO", "start_time", "5")
    before = time.time()
    gw = site.gateway(tmp)
    rc = gw.proc.wait(timeout=15)
    gw.stop()
    assert rc == 1, rc
    errors = site.log_lines("error.log")
    assert len(errors) == 1 and "no-such-port" in errors[0], errors
    assert any("start failed" in l for l in gw.lines), gw.lines
    config = site.config()
    assert config[("DATA", "alarm_alert_number")] == "", config
    assert int(config[("SYSINFO", "start_time")]) >= int(before), config
    assert config[("DEFAULT", "base_dir_info")] == site.base, config
    assert len(config[("DEFAULT", "machex")]) == 12, config


def case_windowed_start_without_serial_port_shows_no_window(tmp):
    site = new_site(tmp)
    site.set_config("SERVER", "serial_port", os.path.join(tmp, "no-such-port"))
    site.env["QT_QPA_PLATFORM"] = "offscreen"
    gw = site.gateway(tmp, args=())
    rc = gw.proc.wait(timeout=30)
    gw.stop()
    assert rc == 1, rc
    errors = site.log_lines("error.log")
    assert len(errors) == 1 and "no-such-port" in errors[0], errors
    assert any("start failed" in l for l in gw.lines), gw.lines


def run_gateway(site, timeout=30):
    """One start of the installed gateway that is expected to end by itself: (rc, stderr)."""
    done = subprocess.run([os.path.join(site.base, "tankgate"), "--headless"], env=site.env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True, errors="replace", timeout=timeout)
    return done.returncode, done.stderr


def site_bytes(site):
    """config.ini and both logs, byte for byte (None for a missing file)."""
    out = {}
    for path in (site.config_path, os.path.join(site.base, "log", "data.log"),
                 os.path.join(site.base, "log", "error.log")):
        out[path] = open(path, "rb").read() if os.path.exists(path) else None
    return out


def case_second_gateway_on_the_same_base_changes_nothing(tmp):
    site = new_site(tmp)
    master, path, slave = open_pty()
    site.set_config("SERVER", "serial_port", path)
    gw = site.gateway(tmp)
    assert wait_for(lambda: site.log_lines("data.log")), "no data log"
    before = site_bytes(site)
    rc, err = run_gateway(site)
    assert rc == 1, (rc, err)
    assert "already running" in err, err
    assert site_bytes(site) == before, "the second start changed the site"
    assert gw.proc.poll() is None, "the running gateway ended"
    assert gw.stop() == 0
    os.close(master), os.close(slave)


def case_log_folder_that_cannot_be_made_ends_the_start(tmp):
    site = new_site(tmp)
    with open(os.path.join(site.base, "log"), "w") as f:
        f.write("a file where the log folder belongs\n")
    before = open(site.config_path, "rb").read()
    rc, err = run_gateway(site)
    assert rc == 1, (rc, err)
    assert "cannot create the log folder " + os.path.join(site.base, "log") in err, err
    assert open(site.config_path, "rb").read() == before


def case_configuration_without_cloud_section_ends_the_start(tmp):
    site = new_site(tmp)
    with open(site.config_path, encoding="utf-8") as f:
        text = f.read()
    text = text[:text.index("[CLOUD]")]
    with open(site.config_path, "w", encoding="utf-8") as f:
        f.write(text)
    rc, err = run_gateway(site)
    assert rc == 1, (rc, err)
    assert "start failed" in err and "CLOUD" in err, err
    errors = site.log_lines("error.log")
    assert len(errors) == 1 and "CLOUD" in errors[0], errors
    with open(site.config_path, encoding="utf-8") as f:
        assert f.read() == text, "the start wrote the configuration"


def case_base_folder_with_a_backslash_in_its_name(tmp):
    site = new_site(os.path.join(tmp, "site"))
    site.move_to(os.path.join(tmp, "site\\one"))
    master, path, slave = open_pty()
    site.set_config("SERVER", "serial_port", path)
    gw = site.gateway(tmp)
    assert wait_for(lambda: site.log_lines("data.log")), "no data log in " + site.base
    assert site.config()[("DEFAULT", "base_dir_info")] == site.base, site.config()
    assert gw.stop() == 0
    assert not os.path.exists(os.path.join(tmp, "site", "one")), "a folder was made from the backslash"
    os.close(master), os.close(slave)


def case_windowed_gateway_ends_cleanly_on_sigterm(tmp):
    site = new_site(tmp)
    master, path, slave = open_pty()
    site.set_config("SERVER", "serial_port", path)
    site.env["QT_QPA_PLATFORM"] = "offscreen"
    gw = site.gateway(tmp, args=())
    assert wait_for(lambda: site.log_lines("data.log")), "no data log"
    time.sleep(1.0)  # the window is up
    assert gw.proc.poll() is None, gw.lines
    rc = gw.stop()
    assert rc == 0, rc
    assert not site.log_lines("error.log"), site.log_lines("error.log")
    os.close(master), os.close(slave)


def _state(path):
    """What is at `path`: missing, a folder with its names, or a file's mode and bytes."""
    if not os.path.lexists(path):
        return "missing"
    if os.path.isdir(path):
        return ("folder", sorted(os.listdir(path)))
    with open(path, "rb") as f:
        return (oct(os.stat(path).st_mode), f.read())


def case_unusable_database_ends_the_start_and_is_left_as_it_was(tmp):
    site = new_site(tmp)
    master, path, slave = open_pty()
    site.set_config("SERVER", "serial_port", path)
    db = site.db_path
    bin_dir = os.path.dirname(db)
    with open(db, "rb") as f:
        good = f.read()

    def write(data):
        os.remove(db)
        with open(db, "wb") as f:
            f.write(data)

    def folder():
        os.remove(db)
        os.mkdir(db)

    kinds = [
        ("zero bytes", lambda: write(b""), "it is empty (0 bytes)"),
        ("missing", lambda: os.remove(db), "it does not exist"),
        ("truncated", lambda: write(good[:len(good) // 2]), "it is truncated"),
        ("plain text", lambda: write(b"bay,row,tier\n001,02,03\n"), "it is not an SQLite 3 database"),
        ("a folder", folder, "it is a folder"),
        ("read-only file", lambda: os.chmod(db, 0o444), "it is read-only"),
        ("read-only folder", lambda: os.chmod(bin_dir, 0o555), "cannot make its journal there"),
    ]
    for name, spoil, reason in kinds:
        spoil()
        before = (_state(db), sorted(os.listdir(bin_dir)))
        gw = site.gateway(tmp)
        try:
            rc = gw.proc.wait(timeout=15)
        finally:
            gw.stop()
        assert rc == 1, (name, rc, gw.lines)
        said = [l for l in gw.lines if l.strip()]
        assert len(said) == 1, (name, said)
        assert db in said[0] and reason in said[0], (name, said)
        assert (_state(db), sorted(os.listdir(bin_dir))) == before, name
        assert not site.log_lines("data.log") or not any("in:" in l for l in site.log_lines("data.log")), name
        os.chmod(bin_dir, 0o755)
        if os.path.isdir(db):
            os.rmdir(db)
        if os.path.exists(db):
            os.remove(db)
        with open(db, "wb") as f:
            f.write(good)
    os.close(master), os.close(slave)


def main():
    return run_cases([v for k, v in sorted(globals().items()) if k.startswith("case_")])


if __name__ == "__main__":
    sys.exit(main())
