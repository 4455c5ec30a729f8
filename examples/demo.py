"""A first look at kestrune: the road from drillhole samples to a map.

Drills random holes through a block and samples a synthetic grade (a known
random field) along them, then walks the road of docs/guide.md: directional
experimental variograms, a covariance model fitted to them, ordinary kriging
of a map with a search neighbourhood and a per-drillhole limit, a
leave-one-out score of the fitted model beside the true one, and one
conditional realisation through normal scores. It prints what each step found
and writes one PNG with six panels: the variograms with the fitted and the
true model drawn through them, the true grade, the kriging map, its
variance, and two realisations.

    python examples/demo.py                 # writes examples/demo.png
    python examples/demo.py --out map.png   # somewhere else
    python examples/demo.py --small         # fewer holes and a coarser map, for a quick check
"""
import argparse
import pathlib
import time

import numpy as np

import kestrune as k

DIRECTIONS = [("N30E", 30.0, 0.0), ("N120E", 120.0, 0.0), ("vertical", 0.0, -90.0)]
# Bounds of the three fitted ranges (m): from below the sample spacing along the
# holes to beyond the longest lag worth trusting in a 1000 m square.
BOUNDS = dict(min_r1=20.0, min_r2=20.0, min_r3=10.0, max_r1=600.0, max_r2=400.0, max_r3=200.0)


def describe(model):
    return "\n".join(f"    {c.type():<9} sill {c.sill():.3f}  {c.ellipsoid()}" for c in model)


def nugget_share(model):
    return sum(c.sill() for c in model if c.type() == "nugget") / sum(c.sill() for c in model)


def ranges_on_bounds(model):
    """The fitted ranges that ended on one of the bounds (a bound, not the data, chose them)."""
    info = model[0].ellipsoid().info()
    return [r for r in (info.r1(), info.r2(), info.r3()) if np.isclose(r, list(BOUNDS.values()), rtol=1e-3).any()]


def leave_one_out(locs, grade, covs):
    """Mean absolute error, in data sd, of ordinary kriging of every datum from its 24 nearest others."""
    errors = np.asarray(k.kfold_cross_validation_using_ok(locs, grade, covs, 1e9, max_size=25, min_partition_size=24,
                                                          max_partition_size=24, n_partition_size=1))
    return np.mean(np.abs(errors))


def step(text, start):
    print(f"{text} ({time.perf_counter() - start:.1f} s)")


def main(out, small):
    n_holes, n_cells = (30, 60) if small else (80, 160)
    cell = 1000.0 / n_cells
    print(f"kestrune uses {k.check_n_threads()} threads by default")

    # Holes from collars 180-200 m up, plunging 60-90 degrees, 150-200 m long,
    # sampled 8-13 times; the identity deformation keeps the layout as drawn.
    locs, dhids = k.create_random_drillholes(
        1000.0, 1000.0, n_holes, 0.0, 360.0, -90.0, -60.0, 150.0, 200.0, 180.0, 20.0, 8, 14,
        deformation=k.Ellipsoid(1, 1, 1, 90, 0, 0), seed=7)
    locs, dhids = np.asarray(locs), np.asarray(dhids)
    low = np.minimum(locs.min(axis=0), [0.0, 0.0, 0.0]) - 50.0
    high = np.maximum(locs.max(axis=0), [1000.0, 1000.0, 200.0]) + 50.0
    corners = np.array([[x, y, z] for x in (low[0], high[0]) for y in (low[1], high[1]) for z in (low[2], high[2])])
    true_model = [k.Covariance.nugget(0.05), k.Covariance.spherical(0.95, k.Ellipsoid(350.0, 150.0, 60.0, 30.0, 0, 0))]
    truth = k.TBSIM(corners, true_model, 2024)

    def to_grade(field):
        return np.exp(0.5 + 0.4 * np.asarray(field))

    grade = to_grade(truth.simulate(locs))
    print(f"{len(locs)} samples from {n_holes} drillholes; grade {grade.min():.2f} to {grade.max():.2f}, "
          f"variance {grade.var():.3f}")
    print("  true model (of the Gaussian field behind the grade):\n" + describe(true_model))

    # One class per pair (window_size=0): with a window, the short classes also
    # receive the semivariance of longer pairs and the fitted nugget grows.
    start = time.perf_counter()
    vario = k.compute_exp_variogram(locs, grade, n_centers=-1, angle_tol=20, n_lags=40, bandwidth=0.05,
                                    window_size=0, n_directions=100)
    step(f"experimental variograms in {len(vario.directions())} directions", start)

    # The total sill is imposed, not fitted: the variance, unless the points level
    # off elsewhere. One centre whose window spans the data sees every pair once.
    start = time.perf_counter()
    omni = k.compute_exp_variogram(locs, grade, n_centers=1, angle_tol=90, n_lags=200, bandwidth=100,
                                   window_size=0, n_directions=1)
    lags, gamma, npairs = omni.get_variogram_by_direction_id(0)
    far = np.linalg.norm(lags, axis=1) > 300.0
    plateau = np.sum(np.asarray(gamma)[far] * np.asarray(npairs)[far]) / np.sum(np.asarray(npairs)[far])
    total_sill = plateau if abs(plateau / grade.var() - 1.0) > 0.1 else float(grade.var())
    step(f"omnidirectional variogram: plateau beyond 300 m {plateau:.3f}, data variance {grade.var():.3f}", start)

    # Equal weights: the weight enters the cost squared, and pair counts would put
    # most of it on the long lags, where every model is flat.
    start = time.perf_counter()
    model = k.extract_covariance_from_varmap(
        lags=vario.lags(), variogram=vario.variogram(), weight=[1.0] * len(vario.lags()),
        n_structures=1, cov_kernel="spherical", **BOUNDS,
        total_sill=total_sill, n_iterations=200, b=0.5, cauchy_loss=0.0,
        regularization_const=0.0, threshold=2.5, seed=0, debug=False)
    step("fitted model", start)
    print(describe(model))
    on_bounds = ranges_on_bounds(model)
    print(f"    nugget share {nugget_share(model):.2f} (truth {nugget_share(true_model):.2f}); "
          f"ranges on a bound: {', '.join(f'{r:.0f}' for r in on_bounds) if on_bounds else 'none'}")

    start = time.perf_counter()
    search = model[0].ellipsoid()
    neighborhood = k.Neighborhood(locs, search)
    z = 100.0
    grid = k.CartesianGrid(number_of_cells=(n_cells, n_cells, 1), cell_size=np.array([cell, cell, cell]),
                           origin=np.array([cell / 2, cell / 2, z]))
    targets = np.asarray(grid.locations())
    estimate, variance = map(np.asarray, k.compute_ordinary_kriging(
        targets, locs, grade, model, neighborhood, max_neighbors=24, dhids=dhids, max_neis_by_dhid=6))
    step(f"kriged {len(targets)} blocks at z = {z:.0f} m (24 neighbours, at most 6 per drillhole)", start)

    start = time.perf_counter()
    scores = {name: leave_one_out(locs, grade, covs) for name, covs in [
        ("fitted model", model), ("true model", true_model),
        ("pure nugget", [k.Covariance.nugget(float(grade.var()))])]}
    step("leave-one-out cross-validation (ordinary kriging from the 24 nearest others)", start)
    for name, score in scores.items():
        print(f"    {name:>12}: mean absolute error {score:.3f} data sd = {score * grade.std():.3f} grade units")

    start = time.perf_counter()
    to_gaussian = k.NScore(k.data_distribution(grade), k.gaussian_distribution(0.0, 1.0))
    normal = to_gaussian.forward(list(grade))
    total = sum(c.sill() for c in model)
    score_model = [k.Covariance.nugget(c.sill() / total) if c.type() == "nugget"
                   else k.Covariance.spherical(c.sill() / total, c.ellipsoid()) for c in model]
    realisations = [np.asarray(to_gaussian.backward(k.simulate(
        k.TBSIM(corners, score_model, seed), k.SimpleKriging(score_model, 0.0, 24), targets, neighborhood, locs,
        normal))) for seed in (11, 12)]
    step("two conditional realisations (turning bands, through normal scores)", start)

    true_map = to_grade(truth.simulate(targets))
    plot(out, vario, model, true_model, grade, n_cells, cell, true_map, estimate, variance, realisations, locs, z,
         scores)
    print(f"figure written to {out}")


def plot(out, vario, model, true_model, grade, n_cells, cell, true_map, estimate, variance, realisations, locs, z,
         scores):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 3, figsize=(18, 10), constrained_layout=True)
    ax = axes[0, 0]
    total = sum(c.sill() for c in model)
    fitted_variogram = k.variogram_computer(model, total)
    true_variogram = k.variogram_computer(true_model, total)
    for (name, azimuth, dip), colour in zip(DIRECTIONS, ("tab:blue", "tab:orange", "tab:green")):
        lags, gamma, _ = vario.get_variogram(azimuth, dip)
        h = np.linalg.norm(lags, axis=1)
        keep = h <= 600.0
        ax.plot(h[keep], np.asarray(gamma)[keep], "o", ms=4, color=colour, alpha=0.7, label=f"{name} experimental")
        unit = np.asarray(lags[0]) / h[0]
        along = np.linspace(0.0, 600.0, 200)
        ax.plot(along, [fitted_variogram(a * unit) for a in along], "-", color=colour, label=f"{name} fitted")
        ax.plot(along, [true_variogram(a * unit) for a in along], ":", color=colour, label=f"{name} true")
    ax.axhline(grade.var(), color="grey", lw=0.8, ls="--", label="data variance")
    ax.set_xlabel("lag (m)")
    ax.set_ylabel("semivariance (grade²)")
    ax.set_title("experimental variograms, the fitted and the true model")
    ax.legend(fontsize=7, ncol=3, loc="lower right")

    extent = (0.0, n_cells * cell, 0.0, n_cells * cell)
    near = locs[np.abs(locs[:, 2] - z) < 10.0]
    panels = [(axes[0, 1], true_map, "true grade", "viridis"),
              (axes[0, 2], estimate, "ordinary kriging estimate (grade)", "viridis"),
              (axes[1, 0], variance, "kriging variance (grade²)", "magma"),
              (axes[1, 1], realisations[0], "a conditional realisation (grade)", "viridis"),
              (axes[1, 2], realisations[1], "another conditional realisation (grade)", "viridis")]
    fields = [true_map, estimate] + list(realisations)
    shared = (min(np.nanmin(f) for f in fields), max(np.nanmax(f) for f in fields))
    for ax, field, title, cmap in panels:
        limits = shared if cmap == "viridis" else (None, None)
        # The grid's last index runs fastest: rows of the reshaped array are x.
        image = ax.imshow(field.reshape(n_cells, n_cells).T, origin="lower", extent=extent, cmap=cmap,
                          vmin=limits[0], vmax=limits[1])
        ax.scatter(near[:, 0], near[:, 1], s=7, c="white", edgecolors="black", linewidths=0.4)
        ax.set_xlim(extent[:2])
        ax.set_ylim(extent[2:])
        ax.set_title(f"{title}, z = {z:.0f} m")
        ax.set_xlabel("x (m)")
        ax.set_ylabel("y (m)")
        fig.colorbar(image, ax=ax, shrink=0.85)
    fig.suptitle(f"leave-one-out mean absolute error: {scores['fitted model']:.3f} data sd with the fitted model, "
                 f"{scores['true model']:.3f} with the true model, {scores['pure nugget']:.3f} with a pure nugget; "
                 f"dots: samples within 10 m of the maps")
    fig.savefig(out, dpi=80)
    plt.close(fig)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path(__file__).with_name("demo.png"),
                        help="where to write the PNG (default: examples/demo.png)")
    parser.add_argument("--small", action="store_true", help="fewer holes and a coarser map")
    arguments = parser.parse_args()
    main(arguments.out, arguments.small)
