"""A first look at kestrune: anisotropy ellipsoids, rotations and random directions.

Builds a search ellipsoid for an ore body striking N30E and dipping 20 degrees,
measures anisotropic distances, reads the ellipsoid back from its matrix and
draws well-spread random directions and candidate anisotropy models.
"""
import time

import numpy as np

import kestrune as k


def main():
    print(f"kestrune uses {k.check_n_threads()} threads by default")

    e = k.Ellipsoid(100.0, 50.0, 10.0, azimuth=30.0, dip=20.0, rake=10.0)
    print("search ellipsoid:", e)
    print("major axis:", np.round(e.major_axis(), 3), "| mid:", np.round(e.mid_axis(), 3),
          "| minor:", np.round(e.minor_axis(), 3))

    rng = np.random.default_rng(7)
    lags = rng.uniform(-150, 150, size=(1_000_000, 3))
    start = time.perf_counter()
    scaled = np.asarray(e.forward(lags))
    elapsed = time.perf_counter() - start
    inside = np.linalg.norm(scaled, axis=1) < 1
    print(f"scaled 1,000,000 lags in {elapsed * 1000:.0f} ms; {inside.mean():.2%} fall inside the ellipsoid")

    info = k.extract_ellipsoid_info(e.matrix())
    print(f"read back: ranges {info.r1():.1f} {info.r2():.1f} {info.r3():.1f}, "
          f"azimuth {info.azimuth():.1f}, dip {info.dip():.1f}, rake {info.rake():.1f}")

    surface = np.asarray(e.surface(n_points=300, seed=1))
    print(f"{len(surface)} surface points, scaled length 1 +- "
          f"{np.abs(np.linalg.norm(surface @ e.matrix().T, axis=1) - 1).max():.1e}")

    dirs = np.asarray(k.generate_random_sphere(500, seed=3))
    print(f"{len(dirs)} random directions, mean vector length {np.linalg.norm(dirs.mean(axis=0)):.4f}")

    rotations = k.generate_rotations(n_rays=30, seed=5, tol=0.05)
    models = k.generate_ellipsoids(min_range=20, max_range=200, n_rays=10, n_scales=3, seed=5, tol=0.1)
    print(f"{len(rotations)} random rotations, {len(models)} candidate anisotropy models; first: {models[0]}")


if __name__ == "__main__":
    main()
