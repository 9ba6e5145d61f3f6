# Running from the source tree: the programs from the build beside it
# (build/, or $BRANTEL_BUILD) and the plugin from here when pip has not
# installed it.
import os
import sys
from pathlib import Path

_here = Path(__file__).resolve().parent
sys.path.insert(0, str(_here))
_build = Path(os.environ.get("BRANTEL_BUILD", _here.parent / "build"))
if (_build / "brantel").is_file():
    os.environ.setdefault("BRANTEL_BIN", str(_build / "brantel"))
    os.environ["PATH"] = f"{_build}{os.pathsep}{os.environ.get('PATH', '')}"
# Subprocesses (pytest run by the tests) find the package here too.
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(_here), os.environ.get("PYTHONPATH")]))

# pytest loads installed plugins before any conftest: imported already, the
# plugin came by its entry point.
if "brantel.pytest_plugin" not in sys.modules:
    pytest_plugins = ["brantel.pytest_plugin"]
