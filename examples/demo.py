"""A first look at kestrune: the road from drillhole samples to a map.

Drills random holes through a block and samples a synthetic grade (a known
random field) along them, then walks the road of docs/guide.md: directional
experimental variograms, a covariance model fitted to them, ordinary kriging
of a map with a search neighbourhood and a per-drillhole limit, a
cross-validation score, and one conditional realisation through normal
scores. It prints what each step found and writes one PNG with four panels:
the variograms with the fitted model drawn through them, the kriging map, its
variance, and the realisation.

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


def describe(model):
    return "\n".join(f"    {c.type():<9} sill {c.sill():.3f}  {c.ellipsoid()}" for c in model)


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
    grade = np.exp(0.5 + 0.4 * np.asarray(k.TBSIM(corners, true_model, 2024).simulate(locs)))
    print(f"{len(locs)} samples from {n_holes} drillholes; grade {grade.min():.2f} to {grade.max():.2f}, "
          f"variance {grade.var():.3f}")
    print("  true model (in normal units):\n" + describe(true_model))

    start = time.perf_counter()
    vario = k.compute_exp_variogram(locs, grade, n_centers=-1, angle_tol=20, n_lags=40, bandwidth=0.05,
                                    window_size=1, n_directions=100)
    step(f"experimental variograms in {len(vario.directions())} directions", start)

    start = time.perf_counter()
    model = k.extract_covariance_from_varmap(
        vario.lags(), vario.variogram(), [float(n) for n in vario.npairs()], 1, "spherical",
        20.0, 20.0, 10.0, 600.0, 400.0, 200.0, float(grade.var()), 200, 0.5, 0.0, 0.0, 2.5, 0, debug=False)
    step("fitted model", start)
    print(describe(model))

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
    scores = {}
    for name, covs in [("fitted model", model), ("pure nugget", [k.Covariance.nugget(float(grade.var()))])]:
        errors = np.asarray(k.kfold_cross_validation_using_ok(locs, grade, covs, 300.0, n_threads=2))
        scores[name] = np.abs(errors).mean()
    step("cross-validation", start)
    for name, score in scores.items():
        print(f"    {name:>12}: mean absolute error {score:.3f} data sd = {score * grade.std():.3f} grade units")

    start = time.perf_counter()
    to_gaussian = k.NScore(k.data_distribution(grade), k.gaussian_distribution(0.0, 1.0))
    normal = to_gaussian.forward(list(grade))
    total = sum(c.sill() for c in model)
    score_model = [k.Covariance.nugget(c.sill() / total) if c.type() == "nugget"
                   else k.Covariance.spherical(c.sill() / total, c.ellipsoid()) for c in model]
    simulated = k.simulate(k.TBSIM(corners, score_model, 11), k.SimpleKriging(score_model, 0.0, 24),
                           targets, neighborhood, locs, normal)
    realisation = np.asarray(to_gaussian.backward(simulated))
    step("one conditional realisation (turning bands, through normal scores)", start)

    plot(out, vario, model, grade, targets, n_cells, cell, estimate, variance, realisation, locs, z, scores)
    print(f"figure written to {out}")


def plot(out, vario, model, grade, targets, n_cells, cell, estimate, variance, realisation, locs, z, scores):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 2, figsize=(12, 10), constrained_layout=True)
    ax = axes[0, 0]
    model_variogram = k.variogram_computer(model, float(grade.var()))
    for (name, azimuth, dip), colour in zip(DIRECTIONS, ("tab:blue", "tab:orange", "tab:green")):
        lags, gamma, _ = vario.get_variogram(azimuth, dip)
        h = np.linalg.norm(lags, axis=1)
        keep = h <= 600.0
        ax.plot(h[keep], np.asarray(gamma)[keep], "o", ms=4, color=colour, alpha=0.7, label=f"{name} experimental")
        unit = np.asarray(lags[0]) / h[0]
        along = np.linspace(0.0, 600.0, 200)
        ax.plot(along, [model_variogram(a * unit) for a in along], "-", color=colour, label=f"{name} fitted model")
    ax.axhline(grade.var(), color="grey", lw=0.8, ls="--", label="data variance")
    ax.set_xlabel("lag (m)")
    ax.set_ylabel("semivariance (grade²)")
    ax.set_title("experimental variograms and the fitted model")
    ax.legend(fontsize=8, ncol=2)

    extent = (0.0, n_cells * cell, 0.0, n_cells * cell)
    near = locs[np.abs(locs[:, 2] - z) < 10.0]
    panels = [(axes[0, 1], estimate, "ordinary kriging estimate (grade)", "viridis"),
              (axes[1, 0], variance, "kriging variance (grade²)", "magma"),
              (axes[1, 1], realisation, "one conditional realisation (grade)", "viridis")]
    shared = (min(np.nanmin(estimate), np.nanmin(realisation)), max(np.nanmax(estimate), np.nanmax(realisation)))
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
    fitted = scores["fitted model"]
    fig.suptitle(f"cross-validation: mean absolute error {fitted:.3f} data sd with the fitted model, "
                 f"{scores['pure nugget']:.3f} with a pure nugget; dots: samples within 10 m of the map")
    fig.savefig(out, dpi=90)
    plt.close(fig)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path(__file__).with_name("demo.png"),
                        help="where to write the PNG (default: examples/demo.png)")
    parser.add_argument("--small", action="store_true", help="fewer holes and a coarser map")
    arguments = parser.parse_args()
    main(arguments.out, arguments.small)
