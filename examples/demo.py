"""A first look at kestrune: ordinary kriging of drillhole samples onto a map.

Drills 60 random holes through a 1 km x 1 km block, samples a synthetic grade
along them, builds an anisotropic covariance model and a search neighbourhood,
kriges a 200 x 200 grid at one elevation with `compute_ordinary_kriging`, and
writes a map of the estimates and the kriging variances next to this script.
"""
import pathlib
import time

import numpy as np

import kestrune as k


def grade(p, rng):
    """A smooth, anisotropic synthetic grade with some noise."""
    x, y, z = p.T
    trend = 0.6 * np.sin((x * 0.87 + y * 0.5) / 140.0) + 0.5 * np.cos((y * 0.87 - x * 0.5) / 70.0 - z / 90.0)
    return np.exp(trend + 0.15 * rng.standard_normal(len(p)))


def main():
    print(f"kestrune uses {k.check_n_threads()} threads by default")
    rng = np.random.default_rng(7)

    # 60 holes from collars 200-300 m up, plunging 55-90 degrees, 150-250 m
    # long, sampled 30-60 times; the identity deformation keeps the block as is.
    locs, dhids = k.create_random_drillholes(
        1000.0, 1000.0, 60, 0.0, 360.0, -90.0, -55.0, 150.0, 250.0, 200.0, 100.0, 30, 60,
        deformation=k.Ellipsoid(1, 1, 1, 90, 0, 0), seed=7)
    locs = np.asarray(locs)
    values = grade(locs, rng)
    print(f"{len(locs)} samples from {len(set(dhids))} drillholes; grade {values.min():.2f} .. "
          f"{values.max():.2f}, variance {values.var():.3f}")

    # Nugget plus a spherical structure elongated along N30E, sills summing to
    # the data variance; the search uses the same ellipsoid.
    ellipsoid = k.Ellipsoid(250.0, 120.0, 60.0, 30.0, 0.0, 0.0)
    covs = [k.Covariance.nugget(0.1 * values.var()), k.Covariance.spherical(0.9 * values.var(), ellipsoid)]
    neighborhood = k.Neighborhood(locs, ellipsoid)

    z = 150.0
    grid = k.CartesianGrid(number_of_cells=(200, 200, 1), cell_size=np.array([5.0, 5.0, 5.0]),
                           origin=np.array([2.5, 2.5, z]))
    targets = np.asarray(grid.locations())
    start = time.perf_counter()
    estimates, variances = k.compute_ordinary_kriging(targets, locs, values, covs, neighborhood, max_neighbors=24,
                                                      dhids=dhids, max_neis_by_dhid=6)
    elapsed = time.perf_counter() - start
    estimates, variances = np.asarray(estimates), np.asarray(variances)
    print(f"kriged {len(targets)} targets (200 x 200 at z = {z:.0f} m) in {elapsed * 1000:.0f} ms, "
          f"24 neighbours, at most 6 per drillhole")
    print(f"estimates {np.nanmin(estimates):.2f} .. {np.nanmax(estimates):.2f}; mean kriging variance "
          f"{variances.mean():.3f} ({variances.mean() / values.var():.0%} of the data variance)")

    path = pathlib.Path(__file__).with_name("demo_kriging.png")
    plot(path, targets, estimates, variances, locs, z)
    print(f"map written to {path}")


def plot(path, targets, estimates, variances, locs, z):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # The grid's y index runs fastest: rows of the reshaped array are x. The
    # targets are cell centres 5 m apart, so the cells span 0 to 1000 m.
    extent = (targets[:, 0].min() - 2.5, targets[:, 0].max() + 2.5, targets[:, 1].min() - 2.5,
              targets[:, 1].max() + 2.5)
    near = locs[np.abs(locs[:, 2] - z) < 10.0]
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.8), constrained_layout=True)
    for ax, field, title, cmap in ((axes[0], estimates, "ordinary kriging estimate", "viridis"),
                                   (axes[1], variances, "kriging variance", "magma")):
        image = ax.imshow(field.reshape(200, 200).T, origin="lower", extent=extent, cmap=cmap)
        ax.scatter(near[:, 0], near[:, 1], s=6, c="white", edgecolors="black", linewidths=0.4,
                   label="samples within 10 m of the map")
        ax.set_xlim(extent[:2])
        ax.set_ylim(extent[2:])
        ax.set_title(f"{title}, z = {z:.0f} m")
        ax.set_xlabel("x (m)")
        ax.set_ylabel("y (m)")
        fig.colorbar(image, ax=ax, shrink=0.85)
    axes[0].legend(loc="lower left", fontsize=8)
    fig.savefig(path, dpi=100)
    plt.close(fig)


if __name__ == "__main__":
    main()
