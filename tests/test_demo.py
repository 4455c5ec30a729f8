"""The demo (examples/demo.py) runs the whole road, fits a model a
geostatistician would accept, and writes its figure.

It runs in a subprocess, as a user runs it, on its own data (80 holes) and
with its small switch (30 holes: the guide's data); the figure goes to a
temporary folder and must be a readable PNG. The demo draws its grade from a
known model (a 5 % nugget), so the fitted model is held to it: a nugget share
within 0.10 of the truth's, no range ended on its bound, and a leave-one-out
error within 5 % of the true model's (the demo prints all three).
"""
import pathlib
import re
import struct

import pytest

DEMO = pathlib.Path(__file__).resolve().parents[1] / "examples" / "demo.py"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    return struct.unpack(">II", head[16:24])


def said(pattern, text):
    found = re.search(pattern, text)
    assert found, (pattern, text)
    return found


@pytest.mark.parametrize("switches", [(), ("--small",)], ids=["demo data", "small"])
def test_demo_fits_the_truth_back_and_writes_its_figure(run_python, tmp_path, switches):
    out = tmp_path / "road.png"
    run = run_python(DEMO, *switches, "--out", str(out), timeout=600, env={"OMP_NUM_THREADS": "2"})
    for step in ("experimental variograms", "fitted model", "kriged", "leave-one-out", "conditional realisations",
                 str(out)):
        assert step in run.stdout, (step, run.stdout)

    shares = said(r"nugget share (\d\.\d+) \(truth (\d\.\d+)\); ranges on a bound: (.*)", run.stdout)
    fitted_share, true_share = float(shares.group(1)), float(shares.group(2))
    assert abs(fitted_share - true_share) <= 0.10, run.stdout
    assert shares.group(3).strip() == "none", run.stdout

    fitted = float(said(r"fitted model: mean absolute error (\d\.\d+)", run.stdout).group(1))
    true = float(said(r"true model: mean absolute error (\d\.\d+)", run.stdout).group(1))
    assert fitted <= 1.05 * true, run.stdout

    width, height = png_size(out)
    assert width > 500 and height > 500
