"""Fixtures of the Python module's tests: the module as installed, the sample
photograph, and the results that the installed programs write for it.

Set by run_pytest.sh: CONTOUR_PYTHON_DIR (where the module was installed),
CONTOUR_BIN_DIR (the installed programs), CONTOUR_SAMPLE_PHOTO (a PNG)."""
import os
import pathlib
import subprocess

import numpy as np
import pytest

from image_files import read_bmp, read_png

LEVELS_FOLDER = "Result Contour detection 4 Levels Without Masque"
PATTERNS_FOLDER = "Result Contour detection ALL Levels Without Masque"


def _setting(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set; run the tests through tests/python/run_pytest.sh")
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def contour():
    """The module, which must be the installed one."""
    import contour_analogy

    installed = _setting("CONTOUR_PYTHON_DIR").resolve()
    assert pathlib.Path(contour_analogy.__file__).resolve().parent.parent == installed
    return contour_analogy


@pytest.fixture(scope="session")
def photo():
    image = read_png(_setting("CONTOUR_SAMPLE_PHOTO"))
    assert image.ndim == 3 and image.dtype == np.uint8
    image.setflags(write=False)
    return image


def _run(program, workdir, photo_path):
    (workdir / "src").write_text(f"{photo_path}\n")
    done = subprocess.run([str(_setting("CONTOUR_BIN_DIR") / program)], cwd=workdir,
                          capture_output=True, text=True, timeout=300, check=False)
    assert done.returncode == 0, f"{program}: {done.stderr}"


@pytest.fixture(scope="session")
def program_results(tmp_path_factory):
    """The files of both programs for the photograph, as arrays:
    {"levels": {level: map}, "patterns": {pattern 0..13: image}}."""
    workdir = tmp_path_factory.mktemp("programs")
    photo_path = _setting("CONTOUR_SAMPLE_PHOTO")
    _run("contour_levels", workdir, photo_path)
    _run("contour_patterns", workdir, photo_path)
    return {
        "levels": {level: read_bmp(workdir / LEVELS_FOLDER / f"ContoursL{level}.bmp")
                   for level in range(1, 5)},
        "patterns": {p: read_bmp(workdir / PATTERNS_FOLDER / f"HRB{p + 1}.bmp") for p in range(14)},
    }
