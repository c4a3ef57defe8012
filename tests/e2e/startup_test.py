"""Start-up of the installed gateway: the log folder, the interface-mode tool, the start-up
values, and the failures that end a start."""

import os
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Site, parse_args, report_failure  # noqa: E402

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


def case_interface_tool_follows_the_setting(tmp):
    for setting, expected in (("0", "0x0C"), ("1", "0x05")):
        site = new_site(os.path.join(tmp, "ktr" + setting))
        master, path, slave = open_pty()
        site.set_config("SERVER", "serial_port", path)
        site.set_config("DEFAULT", "KTR5530_485", setting)
        gw = site.gateway(site.root)
        assert wait_for(lambda: site.log_lines("data.log")), "no data log"
        time.sleep(1.0)  # the tool, when started, has had its time
        with open(site.panel_state) as f:
            state = f.read()
        assert "port.0x304 = %s" % expected in state, (setting, state)
        assert gw.stop() == 0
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


def main():
    cases = [v for k, v in sorted(globals().items()) if k.startswith("case_")]
    passed = failed = 0
    for case in cases:
        with tempfile.TemporaryDirectory(prefix="tankgate-e2e-") as tmp:
            try:
                case(tmp)
                passed += 1
                print("ok   %s" % case.__name__)
            except Exception as exc:  # noqa: BLE001
                failed += 1
                print("FAIL %s" % case.__name__)
                traceback.print_exc()
                report_failure(tmp, exc)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
