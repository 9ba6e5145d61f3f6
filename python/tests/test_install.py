"""The package installs from the tree with pip and no package index, as the README says."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

PACKAGE = Path(__file__).resolve().parents[1]


def test_pip_installs_the_package_and_its_plugin_into_a_venv(tmp_path) -> None:
    source = tmp_path / "source"  # a copy: pip's build leaves files where it builds
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "-q", "--no-index", "--no-build-isolation", str(source)],
                   check=True, cwd=tmp_path)
    probe = ("import brantel, importlib.metadata as m, pathlib; "
             "print(pathlib.Path(brantel.__file__).parent); "
             "print([e.value for e in m.entry_points(group='pytest11') if e.name == 'brantel.pytest_plugin'])")
    out = subprocess.run([str(python), "-c", probe], check=True, cwd=tmp_path, capture_output=True, text=True,
                         env={"PATH": "/usr/bin:/bin"}).stdout.split("\n")
    assert Path(out[0]).is_relative_to(venv)
    assert out[1] == "['brantel.pytest_plugin']"
    assert (Path(out[0]) / "py.typed").is_file()
    # The plugin loads once however it is named: by its entry point, by -p as the README's
    # command from the tree names it, and from the tree once pip has left its metadata there.
    (tmp_path / "test_uses_the_fixture.py").write_text("def test_it(brantel_factory):\n    pass\n")
    runs = {"the entry point": ([str(python)], {}),
            "-p and the entry point": ([str(python), "-p", "brantel.pytest_plugin"], {}),
            "-p from the tree": ([sys.executable, "-p", "brantel.pytest_plugin"], {"PYTHONPATH": str(source)})}
    for how, (command, env) in runs.items():
        python_, *plugin = command
        run = subprocess.run([python_, "-m", "pytest", "-q", "-p", "no:cacheprovider", *plugin,
                              "test_uses_the_fixture.py"], cwd=tmp_path, capture_output=True, text=True,
                             env={"PATH": "/usr/bin:/bin", **env})
        assert run.returncode == 0, f"{how}:\n{run.stdout}{run.stderr}"
