"""Sites and the scripts around them: an install over a site, the demo script's site folder,
and the setup script on an existing build folder."""

import os
import sqlite3
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Site, parse_args, run_cases  # noqa: E402

OPTS = parse_args(sys.argv[1:])
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MARKER = ".tankgate-demo-site"


def case_install_over_a_site_keeps_its_configuration_and_database(tmp):
    site = Site(OPTS["build"], OPTS["cmake"], tmp)
    site.set_config("SERVER", "serial_port", "/dev/ttyS7")
    site.execute("INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer) "
                 "VALUES ('TK1', '0010102', '40', '001', '01', '02')")
    config = open(site.config_path, "rb").read()
    db = open(site.db_path, "rb").read()
    done = subprocess.run([OPTS["cmake"], "--install", OPTS["build"], "--prefix", site.base],
                          capture_output=True, text=True, check=True)
    assert open(site.config_path, "rb").read() == config, "config.ini overwritten"
    assert open(site.db_path, "rb").read() == db, "data.db overwritten"
    for path in (site.config_path, site.db_path):
        assert "Keeping the site's own: " + path in done.stdout, done.stdout
    # A site that lost its configuration gets the shipped one again; its database stays.
    os.remove(site.config_path)
    done = subprocess.run([OPTS["cmake"], "--install", OPTS["build"], "--prefix", site.base],
                          capture_output=True, text=True, check=True)
    assert site.config()[("SERVER", "serial_port")] != "/dev/ttyS7", "no fresh configuration"
    assert site.query("SELECT device_name FROM device_position") == [("TK1",)]


def demo(site, seconds="0", timeout=60):
    env = dict(os.environ, DEMO_BUILD=os.path.abspath(OPTS["build"]), DEMO_SECONDS=seconds)
    return subprocess.run([os.path.join(ROOT, "scripts", "demo.sh"), site], env=env, capture_output=True,
                          text=True, errors="replace", timeout=timeout, stdin=subprocess.DEVNULL)


def case_demo_refuses_a_folder_it_did_not_make(tmp):
    folder = os.path.join(tmp, "photos")
    os.mkdir(folder)
    with open(os.path.join(folder, "precious.jpg"), "w") as f:
        f.write("keep me")
    plain = os.path.join(tmp, "notes.txt")
    with open(plain, "w") as f:
        f.write("keep me too")
    for target, reason in ((folder, "not empty and not a demo site"), (plain, "not a folder")):
        done = demo(target)
        assert done.returncode != 0, (target, done.stdout, done.stderr)
        assert reason in done.stderr, (target, done.stderr)
    assert open(os.path.join(folder, "precious.jpg")).read() == "keep me"
    assert open(plain).read() == "keep me too"


def case_demo_runs_again_on_its_own_site(tmp):
    site = os.path.join(tmp, "demo")
    os.mkdir(site)
    open(os.path.join(site, MARKER), "w").close()
    with open(os.path.join(site, "left-over"), "w") as f:
        f.write("from an earlier run")
    done = demo(site, seconds="6", timeout=120)
    assert done.returncode == 0, (done.stdout, done.stderr)
    assert "gateway running in " + os.path.join(site, "base") in done.stdout, done.stdout
    assert not os.path.exists(os.path.join(site, "left-over")), "the old site was not renewed"
    assert os.path.exists(os.path.join(site, MARKER)), "the new site is not marked"
    db = sqlite3.connect(os.path.join(site, "base", "bin", "data.db"))
    assert db.execute("SELECT count(*) FROM device_position").fetchone() == (10,)
    db.close()


def case_setup_keeps_the_build_folder_generator(tmp):
    # Stand-ins for cmake and dpkg-query record what setup.sh asks for and build nothing.
    bin_dir = os.path.join(tmp, "bin")
    os.mkdir(bin_dir)
    calls = os.path.join(tmp, "calls")
    for name, body in (("cmake", 'printf "%s\\n" "$@" >>"' + calls + '"; echo --- >>"' + calls + '"\n'),
                       ("dpkg-query", "printf 'install ok installed'\n")):
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
    for cached, expected in ((None, "Ninja"), ("Unix Makefiles", "Unix Makefiles"), ("Ninja", "Ninja")):
        build = os.path.join(tmp, "build-%s" % (cached or "new").replace(" ", "-"))
        if cached:
            os.mkdir(build)
            with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
                f.write("CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nCMAKE_GENERATOR:INTERNAL=%s\n" % cached)
        if os.path.exists(calls):
            os.remove(calls)
        subprocess.run([os.path.join(ROOT, "scripts", "setup.sh"), build], env=env, check=True,
                       capture_output=True, timeout=60)
        configure = open(calls).read().split("---\n")[0].splitlines()
        assert configure[configure.index("-G") + 1] == expected, (cached, configure)


def main():
    return run_cases([v for k, v in sorted(globals().items()) if k.startswith("case_")])


if __name__ == "__main__":
    sys.exit(main())
