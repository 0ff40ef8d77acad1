"""Fixture material made once per test run and shared by the parallel workers
(pytest -n): keys and keystores are slow to make, and the same for every worker."""

import fcntl
import os
import shutil
from pathlib import Path


def made_once(tmp_path_factory, name: str, make) -> Path:
    """The folder `name`, filled by make(folder) once per run: the first worker
    makes it under a lock, the others wait for it and take it as made."""
    base = tmp_path_factory.getbasetemp()
    if os.environ.get("PYTEST_XDIST_WORKER"):
        base = base.parent  # the run's folder, above each worker's own
    path = base / name
    with open(base / f"{name}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        done = path / ".made"
        if not done.exists():
            shutil.rmtree(path, ignore_errors=True)
            path.mkdir()
            make(path)
            done.touch()
    return path
