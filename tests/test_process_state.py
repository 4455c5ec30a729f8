"""What the module leaves to the rest of the process: glog's settings stay
the process's while fits run (a fit without `debug` prints nothing all the
same), and a child forked while another thread holds one of the module's
locks (planning an FFT, inside a Python callback, inside a fit) runs every
call as a fresh process would.

Each case runs in a child interpreter (the `run_python` fixture). The forks
inside it are waited for under a deadline: a forked child that hangs is
killed and the case fails with what it was doing, instead of the suite.
"""
import textwrap

import pytest

COMMON = r'''
import os, signal, sys, threading, time, warnings
import numpy as np
import kestrune as k

J = k.jet.ast
warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running: what is tested here


def wait_for(pid, what, deadline=60.0):
    """The exit status of forked child `pid`; a child still running after
    `deadline` seconds is killed and reported as hanging."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    sys.exit(f"a child forked {what} hung")


def forked(work, what):
    """Runs work() in a forked child; its exit code (0 when work returns)."""
    pid = os.fork()
    if pid == 0:
        try:
            work()
            code = 0
        except BaseException as e:
            print(f"child: {type(e).__name__}: {e}", file=sys.stderr, flush=True)
            code = 3
        os._exit(code)
    return wait_for(pid, what)


def failing_debug_fit():
    """A fit whose start Ceres cannot evaluate, with debug: Ceres reports it."""
    y, z = J.Variable('y', 0.5), J.Variable('z', 0.0)
    try:
        k.ceres.solve([J.Function.Scalar([y, z], y - 3.0), J.Function.Scalar([y, z], J.Value(1.0) / z)],
                      [y, z], debug=True)
    except RuntimeError:
        pass
    else:
        raise AssertionError("the failing fit gave a result")


class QuietFitInside:
    """A fit without debug, held inside its first iteration (its validation
    callable waits) on a thread of its own, for as long as the `with` lasts."""

    def __enter__(self):
        self.inside, self.leave = threading.Event(), threading.Event()

        def validation(values):
            self.inside.set()
            self.leave.wait()
            return True

        def fit():
            x = J.Variable('x', 0.5)
            k.ceres.solve([J.Function.Scalar([x], x - 3.0)], [x], validation_cb=validation)

        self.thread = threading.Thread(target=fit)
        self.thread.start()
        self.inside.wait()
        return self

    def __exit__(self, *exc):
        self.leave.set()
        self.thread.join()
'''


def script(body):
    return COMMON + textwrap.dedent(body)


@pytest.mark.parametrize("where", ["here", "in a child forked then"])
def test_a_debug_fit_reports_through_ceres_while_a_quiet_fit_runs(run_python, where):
    # glog writes Ceres' "Terminating" line of the failing debug fit to
    # stderr: a quiet fit on another thread must not hold it back, neither
    # in this process nor in a child forked meanwhile (which never sees that
    # quiet fit end).
    run = run_python(script(f"""
        with QuietFitInside():
            if {where!r} == "here":
                failing_debug_fit()
            else:
                assert forked(failing_debug_fit, "during a quiet fit") == 0
    """))
    assert run.stderr.count("Terminating: Residual and Jacobian evaluation failed.") == 1, run.stderr


def test_a_child_forked_inside_a_python_callback_calls_python_callbacks(run_python):
    # The other thread holds the callback lock (it is inside the callable) and
    # waits for this one: the child, which has no such thread, must still be
    # able to take it.
    run = run_python(script("""
        cov = [k.Covariance.spherical(1.0, k.Ellipsoid(5.0, 5.0, 5.0, 0.0, 0.0, 0.0))]
        inside, leave = threading.Event(), threading.Event()

        def held(covs, n_threads):
            inside.set()
            leave.wait()
            return 1.0

        caller = threading.Thread(target=lambda: k.CovarianceErrorFunction.Custom(held)(cov))
        caller.start()
        inside.wait()
        try:
            def call_back():
                assert k.CovarianceErrorFunction.Custom(lambda covs, n_threads: 2.5)(cov) == 2.5
            assert forked(call_back, "inside a Python callback") == 0
        finally:
            leave.set()
            caller.join()
        print("done")
    """))
    assert run.stdout.strip() == "done"


def test_children_forked_while_another_thread_plans_ffts_make_ffts(run_python):
    # The other thread makes Fourier-integral simulators one after another,
    # each holding the FFT lock for most of its run, without the interpreter
    # lock; each child makes one of its own. A child forked while the lock was
    # held would wait for it for ever.
    run = run_python(script("""
        corners = [np.zeros(3), np.full(3, 20.0)]
        covs = [k.Covariance.spherical(1.0, k.Ellipsoid(8.0, 6.0, 3.0, 0.0, 0.0, 0.0))]
        rng = np.random.default_rng(3)
        locs = rng.random((40, 3)) * 20.0
        local = k.LocalCovariances([np.array([5.0, 5.0, 5.0]), np.array([15.0, 15.0, 15.0])], [covs, covs],
                                   [1.0, 1.0])
        factory = k.SimulatorFactory.FIM(corners, 40, 2)
        expected = np.array(k.FIM(corners, covs, 5, 16, n_threads=2).simulate(locs))
        stop = threading.Event()

        def plan():
            while not stop.is_set():
                k.ensemble_simulation(locs[:4], locs, list(np.sin(locs[:, 0])), local,
                                      k.Ellipsoid(8.0, 6.0, 3.0, 0.0, 0.0, 0.0), factory, 8, -1, 2, -1, 2.0, 0.5,
                                      7, 2)

        planner = threading.Thread(target=plan)
        planner.start()
        try:
            def simulate():
                got = np.array(k.FIM(corners, covs, 5, 16, n_threads=2).simulate(locs))
                np.testing.assert_array_equal(got, expected)
            for i in range(20):
                assert forked(simulate, f"while FFTs are planned (fork {i})") == 0
                time.sleep(0.01)
        finally:
            stop.set()
            planner.join()
        print("done")
    """), timeout=600)
    assert run.stdout.strip() == "done"
