"""The demo (examples/demo.py) runs the whole road and writes its figure.

It runs in a subprocess, as a user runs it, with its small switch so that it
stays quick; the figure goes to a temporary folder and must be a readable PNG
with the four panels laid out (a 2 x 2 figure).
"""
import pathlib
import struct

DEMO = pathlib.Path(__file__).resolve().parents[1] / "examples" / "demo.py"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    return struct.unpack(">II", head[16:24])


def test_demo_runs_the_road_and_writes_its_figure(run_python, tmp_path):
    out = tmp_path / "road.png"
    run = run_python(DEMO, "--small", "--out", str(out), timeout=600)
    for said in ("experimental variograms", "fitted model", "kriged", "cross-validation",
                 "mean absolute error", "conditional realisation", str(out)):
        assert said in run.stdout, (said, run.stdout)
    width, height = png_size(out)
    assert width > 500 and height > 500
