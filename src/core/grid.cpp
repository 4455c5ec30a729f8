/*
 * Builds rotated lattices from any two of length, counts and cell size, and converts between flat
 * indices, cell triples and world points. Two grid constructors derive the missing quantity and
 * delegate to the third, which checks the input, then fills the transformation, the inverse
 * counts, the cell size and the corners, each relying on the ones before. A block model copies a
 * grid and lists its active flat indices, so its lookups by active index become flat-index lookups
 * on that grid.
 */
#include "core/grid.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/checks.hpp"

namespace kestrune {

namespace {

const char* const kAxisNames[3] = {"first", "second", "third"};

// std::get needs an index fixed at compile time, so this switch lets loops pick an axis at run
// time. Values other than 0 and 1 give the third count.
std::int64_t count(const IndexTriple& counts, int axis) {
  switch (axis) {
    case 0:
      return std::get<0>(counts);
    case 1:
      return std::get<1>(counts);
    default:
      return std::get<2>(counts);
  }
}

void require_positive_cell_size(const Vector3d& cell_size) {
  for (int a = 0; a < 3; ++a) {
    // The negated test refuses NaN along with zero and negative sizes.
    if (!(cell_size[a] > 0.0)) {
      throw std::invalid_argument("cell_size must be positive, got " + number_text(cell_size[a]) + " on the " +
                                  kAxisNames[a] + " axis");
    }
    // An infinite cell makes an infinite grid, whose points are not finite.
    if (!std::isfinite(cell_size[a])) {
      throw std::invalid_argument("cell_size must be finite, got " + number_text(cell_size[a]) + " on the " +
                                  kAxisNames[a] + " axis");
    }
  }
}

// Truncated length / cell_size; a quotient with no 32-bit count of at least 1
// (not finite, too large, or below one cell) is refused.
IndexTriple counts_from_cell_size(const Vector3d& length, const Vector3d& cell_size) {
  // This must come before the division: a negative length over a negative cell size would give a
  // positive quotient and pass the range test below.
  require_positive_cell_size(cell_size);
  std::int64_t n[3];
  for (int a = 0; a < 3; ++a) {
    const double q = length[a] / cell_size[a];
    if (!(q >= 1.0 && q < 2147483648.0)) {
      throw std::invalid_argument("length " + number_text(length[a]) + " and cell_size " +
                                  number_text(cell_size[a]) + " on the " + kAxisNames[a] +
                                  " axis give no cell count between 1 and 2^31 - 1");
    }
    // Length 10 with cell_size 3 gives q = 3.33 and so 3 cells. The range test above keeps this
    // cast defined, as converting a double that does not fit the integer type is undefined.
    n[a] = static_cast<std::int64_t>(static_cast<std::int32_t>(q));
  }
  return IndexTriple(n[0], n[1], n[2]);
}

// The counts are not checked here; the constructor that receives the result does so through
// checked_size.
Vector3d length_from_cell_size(const IndexTriple& counts, const Vector3d& cell_size) {
  require_positive_cell_size(cell_size);
  return Vector3d(static_cast<double>(std::get<0>(counts)) * cell_size[0],
                  static_cast<double>(std::get<1>(counts)) * cell_size[1],
                  static_cast<double>(std::get<2>(counts)) * cell_size[2]);
}

// nx * ny * nz, refusing counts below 1 and products beyond 64 bits.
std::int64_t checked_size(const IndexTriple& counts) {
  std::int64_t size = 1;
  for (int a = 0; a < 3; ++a) {
    const std::int64_t n = count(counts, a);
    if (n < 1) {
      throw std::invalid_argument("number_of_cells must be at least 1 on each axis, got " + std::to_string(n) +
                                  " on the " + kAxisNames[a] + " axis");
    }
    // The product is tested after each axis. As every count is at least 1 it never shrinks, so an
    // early overflow cannot be undone by a later axis: 2^31 * 2^31 fits, and a third count of 2
    // does not.
    if (__builtin_mul_overflow(size, n, &size)) {
      throw std::invalid_argument("number_of_cells gives more than 2^63 - 1 cells");
    }
  }
  return size;
}

// The grid's axes: a NaN length would count as 1 (the Ellipsoid range rule),
// an infinite one would make the axes' matrix singular, and a NaN origin or
// angle would spread NaN over every grid point.
Ellipsoid transformation_of(const Vector3d& length, const Vector3d& origin, const Vector3d& rotation) {
  require_finite(length, "length");
  require_finite(origin, "origin");
  require_finite(rotation, "rotation");
  return Ellipsoid(length[0], length[1], length[2], rotation[0], rotation[1], rotation[2]);
}

}  // namespace

// length_ is measured from the parameter because corners_ is declared after it and is not yet
// built at that point. An empty list leaves lower at 1e30, upper at -1e30 and length at zero.
BoundingBox::BoundingBox(const Points& corners)
    : lower_(1e30, 1e30, 1e30), upper_(-1e30, -1e30, -1e30), length_(length_of(corners)), corners_(corners) {
  for (const Vector3d& p : corners_) {
    for (int a = 0; a < 3; ++a) {
      const double c = p[a];
      if (lower_[a] > c) lower_[a] = c;
      if (c > upper_[a]) upper_[a] = c;
    }
  }
}

Vector3d BoundingBox::length_of(const Points& points) {
  // The largest pairwise difference, i.e. max - min over the non-NaN
  // coordinates, apart from the clipped lower and upper.
  constexpr double inf = std::numeric_limits<double>::infinity();
  Vector3d lo(inf, inf, inf), hi(-inf, -inf, -inf), length(0, 0, 0);
  bool seen[3] = {false, false, false};
  for (const Vector3d& p : points) {
    for (int a = 0; a < 3; ++a) {
      const double c = p[a];
      if (std::isnan(c)) continue;
      seen[a] = true;
      if (c < lo[a]) lo[a] = c;
      if (c > hi[a]) hi[a] = c;
    }
  }
  for (int a = 0; a < 3; ++a) {
    const double d = hi[a] - lo[a];
    // An axis without a number, or with every number the same infinity (inf - inf is NaN), keeps
    // length 0. A mix of finite and infinite coordinates gives an infinite length.
    if (seen[a] && !std::isnan(d)) length[a] = d;
  }
  return length;
}

CartesianGrid::CartesianGrid(const Vector3d& length, const IndexTriple& number_of_cells, const Vector3d& origin,
                             const Vector3d& rotation)
    : transformation_(transformation_of(length, origin, rotation)),
      origin_(origin),
      rotation_(rotation),
      size_(checked_size(number_of_cells)),
      number_of_cells_(number_of_cells) {
  // checked_size has already run in the initialiser list, so no count is zero here.
  for (int a = 0; a < 3; ++a) inv_number_of_cells_[a] = 1.0 / static_cast<double>(count(number_of_cells, a));
  // One step along all three axes at once, turned into world axes; under a rotation its components
  // are therefore not the cell's edge lengths.
  cell_size_ = transformation_.backward(inv_number_of_cells_);

  const auto& [nx, ny, nz] = number_of_cells_;
  corners_.reserve(8);
  // The corners are the outermost lattice points, not the far faces of the last cells: unrotated,
  // length 10 with 5 cells spans 0 to 8. An axis with one cell repeats its points, so there are
  // eight entries regardless.
  for (std::int64_t i : {std::int64_t{0}, nx - 1})
    for (std::int64_t j : {std::int64_t{0}, ny - 1})
      for (std::int64_t k : {std::int64_t{0}, nz - 1}) corners_.push_back(coordinates_of_ijk(i, j, k));
}

CartesianGrid::CartesianGrid(const Vector3d& length, const Vector3d& cell_size, const Vector3d& origin,
                             const Vector3d& rotation)
    : CartesianGrid(length, counts_from_cell_size(length, cell_size), origin, rotation) {}

CartesianGrid::CartesianGrid(const IndexTriple& number_of_cells, const Vector3d& cell_size, const Vector3d& origin,
                             const Vector3d& rotation)
    : CartesianGrid(length_from_cell_size(number_of_cells, cell_size), number_of_cells, origin, rotation) {}

// The indices become fractions of the whole grid, which the transformation stretches and turns
// before the origin is added. With length 10 and 5 cells, i = 2 is fraction 0.4, an offset of 4
// along the first grid axis.
Vector3d CartesianGrid::coordinates_of_ijk(std::int64_t i, std::int64_t j, std::int64_t k) const {
  const Vector3d unit(static_cast<double>(i) * inv_number_of_cells_[0],
                      static_cast<double>(j) * inv_number_of_cells_[1],
                      static_cast<double>(k) * inv_number_of_cells_[2]);
  return origin_ + transformation_.backward(unit);
}

Vector3d CartesianGrid::coordinates_of_index(std::int64_t p) const {
  const auto [i, j, k] = ijk(p);
  return coordinates_of_ijk(i, j, k);
}

std::int64_t CartesianGrid::index(std::int64_t i, std::int64_t j, std::int64_t k) const {
  // Wrapping arithmetic: lattice indices far outside a large grid must not
  // overflow a signed product; inside the grid the result is the same.
  using U = std::uint64_t;
  const U ny = static_cast<U>(std::get<1>(number_of_cells_)), nz = static_cast<U>(std::get<2>(number_of_cells_));
  // With counts (4, 3, 5), cell (2, 1, 3) is (2 * 3 + 1) * 5 + 3 = 38. The first count plays no
  // part.
  return static_cast<std::int64_t>((static_cast<U>(i) * ny + static_cast<U>(j)) * nz + static_cast<U>(k));
}

IndexTriple CartesianGrid::ijk(std::int64_t p) const {
  const std::int64_t ny = std::get<1>(number_of_cells_), nz = std::get<2>(number_of_cells_);
  // q numbers the column of cells along k. Continuing the example, 38 / 5 = 7, then 7 / 3 = 2, 7 %
  // 3 = 1 and 38 % 5 = 3 restore (2, 1, 3).
  const std::int64_t q = p / nz;
  return IndexTriple(q / ny, q % ny, p % nz);
}

Points CartesianGrid::locations() const {
  Points points;
  points.reserve(static_cast<std::size_t>(size_));
  for (std::int64_t p = 0; p < size_; ++p) points.push_back(coordinates_of_index(p));
  return points;
}

BlockModel::BlockModel(const CartesianGrid& base_grid, const std::vector<bool>& mask)
    : base_grid_(base_grid), mask_(mask) {
  const std::int64_t n = static_cast<std::int64_t>(mask_.size());
  // Both members are copies, and equal sizes let one flat index address the mask and the grid
  // alike.
  if (n != base_grid_.size()) {
    throw std::invalid_argument("mask has " + std::to_string(n) + " entries but base_grid has " +
                                std::to_string(base_grid_.size()) + " cells");
  }
  for (std::int64_t p = 0; p < n; ++p) {
    // Mask {false, true, true} gives active cells {1, 2}, so active index 0 means flat index 1.
    if (mask_[static_cast<std::size_t>(p)]) active_cells_.push_back(p);
  }
}

std::int64_t BlockModel::active_cell(std::int64_t a) const {
  if (a < 0 || a >= number_of_active_cells()) {
    throw std::out_of_range("active index " + std::to_string(a) + " out of range for " +
                            std::to_string(number_of_active_cells()) + " active cells");
  }
  return active_cells_[static_cast<std::size_t>(a)];
}

Vector3d BlockModel::coordinates_of_index(std::int64_t a) const {
  return base_grid_.coordinates_of_index(active_cell(a));
}

IndexTriple BlockModel::ijk(std::int64_t a) const { return base_grid_.ijk(active_cell(a)); }

Vector3d BlockModel::coordinates_of_ijk(std::int64_t i, std::int64_t j, std::int64_t k) const {
  const auto& [nx, ny, nz] = base_grid_.number_of_cells();
  // The triple is tested before it is flattened because index() would alias it: with counts (4, 3,
  // 5), (0, 0, 5) gives flat index 5, which belongs to (0, 1, 0).
  if (i < 0 || i >= nx || j < 0 || j >= ny || k < 0 || k >= nz) throw std::runtime_error("invalid index");
  const std::int64_t p = base_grid_.index(i, j, k);
  if (p >= static_cast<std::int64_t>(mask_.size()) || !mask_[static_cast<std::size_t>(p)]) {
    throw std::runtime_error("invalid index");
  }
  return base_grid_.coordinates_of_ijk(i, j, k);
}

// Entry a is the point of active index a, so the result lines up with active_cells().
Points BlockModel::locations() const {
  Points points;
  points.reserve(active_cells_.size());
  for (std::int64_t p : active_cells_) points.push_back(base_grid_.coordinates_of_index(p));
  return points;
}

}  // namespace kestrune
