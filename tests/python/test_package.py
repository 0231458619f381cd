"""snmpd_sim as a package: installed by pip into a fresh virtual
environment offline, and by CMake, each with its metadata and the pytest
entry point, so that pytest finds the plugin with no -p."""
import os
import re
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SYSTEM_PYTHON = "/usr/bin/python3"
PROBE = ("import importlib.metadata as m, snmpd_sim; "
         "print(snmpd_sim.__version__, m.version('snmpd_sim'), "
         "[e.value for e in m.entry_points(group='pytest11') if e.name == 'snmpd_sim.pytest_plugin'])")
USES_THE_PLUGIN = '''
def test_uses_the_fixture(snmpd_daemon):
    assert snmpd_daemon.state()["features"] == []
'''


def header_version():
    with open(os.path.join(ROOT, "include", "snmpd_client.h"), encoding="utf-8") as f:
        text = f.read()
    return ".".join(re.search(rf"#define SNMPD_CLIENT_VERSION_{p} (\d+)", text).group(1)
                    for p in ("MAJOR", "MINOR", "PATCH"))


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env.update(extra)
    return env


def check_installed(python, env, where):
    probe = subprocess.run([python, "-c", PROBE], env=env, cwd=where, capture_output=True,
                           text=True, timeout=120)
    assert probe.returncode == 0, probe.stderr
    version = header_version()
    assert probe.stdout.strip().split(maxsplit=2) == [version, version, "['snmpd_sim.pytest_plugin']"]
    # The plugin found by its entry point alone, and loaded once beside a
    # conftest that names it as well.
    tests = where / "suite"
    tests.mkdir()
    (tests / "test_it.py").write_text(USES_THE_PLUGIN)
    markers = subprocess.run([python, "-m", "pytest", "-p", "no:cacheprovider", "--markers"],
                             env=env, cwd=tests, capture_output=True, text=True, timeout=120)
    assert "@pytest.mark.snmpd_daemon(**settings)" in markers.stdout, markers.stdout + markers.stderr
    for conftest in ("", 'pytest_plugins = ["snmpd_sim.pytest_plugin"]\n'):
        (tests / "conftest.py").write_text(conftest)
        run = subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider"], env=env,
                             cwd=tests, capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stdout + run.stderr


def test_pip_installs_it_into_a_fresh_venv_offline(tmp_path):
    probe = subprocess.run([SYSTEM_PYTHON, "-c", "import ensurepip, setuptools, pytest"],
                           capture_output=True, timeout=60)
    if probe.returncode != 0:
        pytest.skip("needs Debian's python3-venv, python3-setuptools and python3-pytest")
    # A copy: a build writes its leftovers beside the sources.
    source = tmp_path / "python"
    shutil.copytree(os.path.join(ROOT, "python"), source)
    venv = tmp_path / "venv"
    subprocess.run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", str(venv)], check=True,
                   timeout=300, env=clean_env())
    install = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation",
                              "--no-index", "--no-cache-dir", str(source)],
                             capture_output=True, text=True, timeout=300, env=clean_env())
    assert install.returncode == 0, install.stdout + install.stderr
    check_installed(str(venv / "bin" / "python"), clean_env(), tmp_path)


def test_the_cmake_install_gives_the_same_package_and_entry_point(tmp_path):
    build, cmake = os.environ.get("SNMPD_BUILD_DIR"), os.environ.get("SNMPD_CMAKE")
    if not build or not cmake:
        pytest.skip("SNMPD_BUILD_DIR and SNMPD_CMAKE are not set")
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", build, "--prefix", str(prefix), "--component", "tools"],
                   check=True, capture_output=True, timeout=300)
    site = prefix / "lib" / "python3" / "dist-packages"
    check_installed(sys.executable, clean_env(PYTHONPATH=str(site)), tmp_path)
    # Every module the package has is installed and listed in its RECORD.
    modules = sorted(p.name for p in (site / "snmpd_sim").iterdir() if p.suffix in (".py", ".typed"))
    assert modules == sorted(f for f in os.listdir(os.path.join(ROOT, "python", "snmpd_sim"))
                             if f.endswith((".py", ".typed")))
    record = next(site.glob("snmpd_sim-*.dist-info")) / "RECORD"
    assert {f"snmpd_sim/{m}" for m in modules} <= {line.split(",")[0] for line in
                                                   record.read_text().splitlines()}
