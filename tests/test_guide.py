"""The user's guide (docs/guide.md) runs as written.

Its ```python blocks are collected in order and run one by one in a single
namespace, as a reader who pastes them into one session would: a later block
uses what an earlier one made. Blocks fenced with another language (shell
commands, expected output) are not run. Each block is one test, named by its
first line in the guide, so a failure points at the block; once a block has
failed, the blocks after it are skipped, since they would only repeat the
failure. The guide's own asserts are its checks against numpy, scipy and
closed forms; this file only runs them.

The namespace is named `__main__`, as a script's is, so that the guide's
`if __name__ == "__main__":` guards run here. A second test pastes every block
into one file and runs it as a script, as a reader who copies the guide into
one file would, and checks that it prints each result once (a cluster whose
workers import the script again would run it again in each). It is slow,
marked `slow`: it runs the whole guide again.

A block that relies on a change still on its way to the main line is
introduced by the comment `<!-- guide-test: pending ... -->` on the line
before its fence: it must run, but a failure there is reported as expected
(with the comment's text) until the change lands and the comment goes.
"""
import os
import pathlib
import re

import pytest

GUIDE = pathlib.Path(__file__).resolve().parents[1] / "docs" / "guide.md"
FENCE = re.compile(r"^```(\S*)\s*$")
PENDING = re.compile(r"<!--\s*guide-test:\s*pending\s*(.*?)\s*-->")


def guide_blocks(text):
    """(first line number, code, pending reason or None) of every ```python block, in order."""
    blocks, lines = [], text.splitlines()
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        start, language = i, opening.group(1)
        i += 1
        body = []
        while i < len(lines) and not FENCE.match(lines[i]):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise ValueError(f"docs/guide.md:{start + 1}: a code block is never closed")
        i += 1  # the closing fence
        if language == "python":
            before = lines[start - 1] if start > 0 else ""
            pending = PENDING.search(before)
            blocks.append((start + 2, "\n".join(body) + "\n", pending.group(1) if pending else None))
    return blocks


BLOCKS = guide_blocks(GUIDE.read_text(encoding="utf-8"))


def test_the_block_reader_sees_only_python_fences():
    text = "\n".join(["intro", "```python", "a = 1", "```", "```console", "$ ls", "```",
                      "<!-- guide-test: pending the X change -->", "```python", "b = a + 1", "```"])
    assert guide_blocks(text) == [(3, "a = 1\n", None), (10, "b = a + 1\n", "the X change")]
    with pytest.raises(ValueError):
        guide_blocks("```python\nunclosed = True\n")


def test_the_guide_has_code_to_run():
    assert BLOCKS, "no ```python block found in docs/guide.md"


@pytest.fixture(scope="module")
def session():
    """The one namespace the blocks share, and whether a block has failed.
    The environment is restored afterwards: starting a Dask cluster leaves
    OMP_NUM_THREADS=1 in this process's environment, which the child
    interpreters of later tests would inherit."""
    environ = dict(os.environ)
    yield {"namespace": {"__name__": "__main__"}, "failed": None}
    os.environ.clear()
    os.environ.update(environ)


@pytest.mark.parametrize("line, code, pending", BLOCKS,
                         ids=[f"line{line}" for line, _, _ in BLOCKS])
def test_guide_block(session, line, code, pending):
    if session["failed"] is not None:
        pytest.skip(f"the block at docs/guide.md:{session['failed']} failed")
    try:
        # Blank lines in front keep the guide's own line numbers in tracebacks.
        exec(compile("\n" * (line - 1) + code, str(GUIDE), "exec"), session["namespace"])
    except Exception:
        if pending:
            pytest.xfail(f"waits for {pending}")
        session["failed"] = line
        raise


@pytest.mark.slow
def test_the_guide_runs_as_one_script(run_python, tmp_path):
    """Every python block pasted in order into one file runs from start to end
    with `python file.py`, once: the Dask block's cluster must not run the
    script again (as worker processes started by importing it would), which
    would print every earlier block's output once more per worker."""
    script = tmp_path / "guide_as_script.py"
    script.write_text("\n".join(code for _, code, _ in BLOCKS), encoding="utf-8")
    run = run_python(script, timeout=900)
    lines = run.stdout.splitlines()
    assert lines, "the guide printed nothing"
    # The guide's first printed line, and its last block's.
    for line in (lines[0], next(l for l in lines if "realisations on Dask match the same seeds run here" in l)):
        assert lines.count(line) == 1, f"{line!r} printed {lines.count(line)} times"
