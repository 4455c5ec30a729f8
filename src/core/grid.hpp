// Regular grids, block models (a grid with a mask of active cells) and
// bounding boxes. All three are immutable values. A grid point is the cell
// corner nearest the origin in grid axes; flat indices run k fastest, then j,
// then i. Grid lookups follow the lattice beyond the grid without complaint;
// block-model lookups go through the active cells and are checked.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "core/ellipsoid.hpp"

namespace kestrune {

// (nx, ny, nz) counts, or an (i, j, k) cell triple.
using IndexTriple = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// The per-axis extent of a point list. `lower` and `upper` start at +1e30 and
// -1e30 and so clip coordinates beyond those values; `length` does not depend
// on them. NaN coordinates are skipped.
class BoundingBox {
 public:
  // The length alone, for callers that measure many point lists and keep none.
  static Vector3d length_of(const Points& points);

  explicit BoundingBox(const Points& corners);

  const Vector3d& lower() const { return lower_; }
  const Vector3d& upper() const { return upper_; }
  const Vector3d& length() const { return length_; }
  const Points& corners() const { return corners_; }

 private:
  Vector3d lower_;
  Vector3d upper_;
  Vector3d length_;
  Points corners_;
};

class CartesianGrid {
 public:
  // Every constructor ends here. Counts below 1 and grids whose size does not
  // fit 64 bits are refused with std::invalid_argument.
  CartesianGrid(const Vector3d& length, const IndexTriple& number_of_cells, const Vector3d& origin,
                const Vector3d& rotation);
  // Counts are length / cell_size truncated; the lengths are kept, so the
  // actual cell edge is length / count.
  CartesianGrid(const Vector3d& length, const Vector3d& cell_size, const Vector3d& origin, const Vector3d& rotation);
  // The length is count * cell_size on each axis.
  CartesianGrid(const IndexTriple& number_of_cells, const Vector3d& cell_size, const Vector3d& origin,
                const Vector3d& rotation);

  // Its inverse matrix maps grid units ([0, 1] over the whole grid) to world offsets.
  const Ellipsoid& transformation() const { return transformation_; }
  const Vector3d& origin() const { return origin_; }
  const Vector3d& rotation() const { return rotation_; }
  const Vector3d& inv_number_of_cells() const { return inv_number_of_cells_; }
  // World vector from a grid point to the opposite corner of its cell.
  const Vector3d& cell_size() const { return cell_size_; }
  std::int64_t size() const { return size_; }
  const IndexTriple& number_of_cells() const { return number_of_cells_; }
  const Points& corners() const { return corners_; }

  // Points of the lattice; indices are not compared with the counts.
  Vector3d coordinates_of_ijk(std::int64_t i, std::int64_t j, std::int64_t k) const;
  Vector3d coordinates_of_index(std::int64_t p) const;

  std::int64_t index(std::int64_t i, std::int64_t j, std::int64_t k) const;
  // Inverse of `index` with truncating division: p = -1 gives (0, 0, -1).
  IndexTriple ijk(std::int64_t p) const;

  // The points of flat indices 0 .. size - 1, in flat order.
  Points locations() const;
  BoundingBox bounding_box() const { return BoundingBox(corners_); }

 private:
  Ellipsoid transformation_;
  Vector3d origin_;
  Vector3d rotation_;
  Vector3d inv_number_of_cells_;
  Vector3d cell_size_;
  std::int64_t size_;
  IndexTriple number_of_cells_;
  Points corners_;
};

class BlockModel {
 public:
  // The mask must hold one entry per grid cell (std::invalid_argument otherwise).
  BlockModel(const CartesianGrid& base_grid, const std::vector<bool>& mask);

  const CartesianGrid& base_grid() const { return base_grid_; }
  const std::vector<bool>& mask() const { return mask_; }
  // Flat indices of the active cells, ascending; a cell's position here is its active index.
  const std::vector<std::int64_t>& active_cells() const { return active_cells_; }
  std::int64_t number_of_active_cells() const { return static_cast<std::int64_t>(active_cells_.size()); }

  // Active indices outside [0, number of active cells) throw std::out_of_range.
  Vector3d coordinates_of_index(std::int64_t a) const;
  IndexTriple ijk(std::int64_t a) const;
  // Throws std::runtime_error "invalid index" unless (i, j, k) is an active cell.
  Vector3d coordinates_of_ijk(std::int64_t i, std::int64_t j, std::int64_t k) const;

  Points locations() const;
  BoundingBox bounding_box() const { return base_grid_.bounding_box(); }

 private:
  std::int64_t active_cell(std::int64_t a) const;

  CartesianGrid base_grid_;
  std::vector<bool> mask_;
  std::vector<std::int64_t> active_cells_;
};

}  // namespace kestrune
