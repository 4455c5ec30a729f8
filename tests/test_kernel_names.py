"""Kernel names at the Python boundary.

Every entry point that takes a kernel name accepts exactly "spherical",
"gaussian", "exponential", "idw" and "nugget", and refuses any other text
(a capital letter, an abbreviation, an empty or stray name) with a ValueError
that names the argument and lists the five names, instead of quietly fitting
or projecting with the nugget kernel.
"""
import re

import numpy as np
import pytest

import kestrune as k

KERNEL_NAMES = ["spherical", "gaussian", "exponential", "idw", "nugget"]
BAD_NAMES = ["Spherical", "sph", "", "linear"]

NODES = [0.5, 2.0, 1.0, -1.0, 1.5, -2.0, 2.0, -0.8, 4.0]
SOURCE = [0.5, -1.0, 2.0, 1.0, 3.0, 0.2, -0.7, 1.6]
TARGET = [1.0, -2.0, 4.0, 0.0, 2.0, 0.3, -1.1, 2.5]


def scattered(n=40, seed=3):
    rng = np.random.default_rng(seed)
    locs = rng.random((n, 3)) * [30.0, 20.0, 4.0]
    return locs, np.sin(locs[:, 0] / 5.0) + 0.2 * rng.standard_normal(n)


def varmap_fit(name):
    lags = [np.array([1.0, 0.0, 0.0]), np.array([0.0, 2.0, 0.0]), np.array([0.0, 0.0, 3.0])]
    return k.extract_covariance_from_varmap(lags, [0.3, 0.6, 0.8], [1.0, 1.0, 1.0], 1, name, 1.0, 1.0, 1.0,
                                            10.0, 10.0, 10.0, 1.0, 5, 0.0, 0.0, 0.0, 10.0, 0, n_threads=1,
                                            debug=False)


def local_fit(name):
    locs, values = scattered()
    params = k.EllipsoidLBFGSParameters(min_partition_size=5, max_partition_size=10, n_partitions=2,
                                        n_iterations=2, n_threads=1)
    return k.optimize_local_ellipsoids_using_lbfgs(locs, values, name, 0, 0, 1.0, 40, 40, 20.0, params)


def kfold_fit(name):
    locs, values = scattered()
    folds = k.create_folds(locs, values, 100.0, -1, 1)
    return k.optimize_ellipsoid_using_kfold(folds, name, 20.0, 20.0, 20.0, 0.0, 0.0, 5, 10, 2, 2, n_threads=1)


# The fits at zero iterations and empty partitions: the initial nodes, with no
# residual to evaluate (a nugget or spherical kernel far from every node has
# none). The isomorphism's forward nodes sit on both of its two source values
# with small scales, so that every kernel maps each of them to a finite value
# of its own and the backward fit has inputs.
def projection_fit(name):
    return k.optimize_projection(SOURCE, TARGET, name, 3, -10.0, 10.0, 0.5, 2.0, -10.0, 10.0, 1, 0, 0, 0.0, 0,
                                 n_threads=1)


def isomorphism_fit(forward="gaussian", backward="gaussian"):
    return k.optimize_isomorphism([0.0, 1.0], [0.0, 2.0], forward, 8, 0.1, 0.1, backward, 3, 0.5, 2.0, -10.0,
                                  10.0, -10.0, 10.0, 1, 0, 0, 0.0, 0, n_threads=1)


def types_of(covs):
    return {c.type() for c in covs}


# (argument keyword, call with that name, what the result says of the kernel
# it was built with, or None where a result does not show it)
ENTRY_POINTS = {
    "extract_covariance_from_varmap": ("cov_kernel", varmap_fit, lambda r, name: types_of(r[:-1]) == {name}),
    "optimize_local_ellipsoids_using_lbfgs": (
        "cov_type", local_fit, lambda r, name: all(types_of(m) == {name} for m in r.covariances)),
    "optimize_ellipsoid_using_kfold": ("cov_type", kfold_fit, None),
    "Projection": ("kernel", lambda name: k.Projection(NODES, name), None),
    "Isomorphism": ("kernel", lambda name: k.Isomorphism((NODES, NODES), name), None),
    "optimize_projection": ("kernel", projection_fit, None),
    "optimize_isomorphism forward": ("kernel_type_forward", lambda name: isomorphism_fit(forward=name), None),
    "optimize_isomorphism backward": ("kernel_type_backward", lambda name: isomorphism_fit(backward=name), None),
    "IsomorphismParameters forward": ("kernel_forward", lambda name: k.IsomorphismParameters(kernel_forward=name),
                                      None),
    "IsomorphismParameters backward": (
        "kernel_backward", lambda name: k.IsomorphismParameters(kernel_backward=name), None),
}


@pytest.mark.parametrize("name", KERNEL_NAMES)
@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_the_five_kernel_names_are_accepted(entry, name):
    _, call, built_with = ENTRY_POINTS[entry]
    result = call(name)
    if built_with is not None:
        assert built_with(result, name)


@pytest.mark.parametrize("name", BAD_NAMES)
@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_any_other_text_is_refused_with_the_list_of_names(entry, name):
    keyword, call, _ = ENTRY_POINTS[entry]
    with pytest.raises(ValueError, match="^" + re.escape(keyword) + " ") as info:
        call(name)
    message = str(info.value)
    assert all(f'"{known}"' in message for known in KERNEL_NAMES)
    assert f'"{name}"' in message
    assert len(message) < 200

