// kor_contact_pair_projection: what the facet geometry and the mortar
// integration of contact share, for src/contact alone: a facet pair's
// projection onto the master plane (pair_projection, made by
// project_and_clip in kor_contact_geometry), the deepest mortar point's gap
// that the gap of a pair is measured by (overlap_deepest_gap in
// kor_contact_mortar), the switch that weighs a touching pair closed, and
// two small helpers that every file including this keeps a copy of, inlined
// where they are used.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "contact/kor_contact_geometry.hpp"
#include "contact/kor_contact_mortar.hpp"

namespace kor {

namespace {

// x / n for a count n: by the exact reciprocal where n is 2, 4 or 8 (the
// same bits as the division, without its latency), else divided.
inline double over_count(double x, int n) {
  switch (n) {
  case 2:
    return x * 0.5;
  case 4:
    return x * 0.25;
  case 8:
    return x * 0.125;
  default:
    return x / n;
  }
}

inline double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

// Whether a gap of exactly 0 is weighed as closed (the tangent assembly).
extern bool touching_closes;

// Projected nodes of both facets and their overlap polygon.
struct pair_projection {
  contact_polygon slave_nodes;  // every slave node, stored order
  contact_polygon master_nodes; // every master node, stored order
  contact_polygon overlap;      // n = 0: no overlap (or a degenerate master)
  // Height of every node over the master plane along nrm, stored order: a
  // surface point's height is the same shape-weighted sum of them.
  std::array<double, contact_max_clip> slave_h;
  std::array<double, contact_max_clip> master_h;
  // The inverse shape maps of both facets, set up once for all their points.
  contact_face_map slave_map, master_map;
};

// The master-plane projection and clipping shared by the overlap area and the
// mortar operations; only the buffer message differs between them. Where
// slave_in_frame is given it holds the slave's nodes in the master's frame
// (node_in_frame), as the gap has them already.
void project_and_clip(const contact_facet_set& set, int sf, int mf, const contact_vector& nrm,
                      std::string_view buffer_message, pair_projection& out, int& ierr,
                      std::span<const contact_overlap_corner> kept = {},
                      const contact_projection_kept* projection = nullptr,
                      const contact_vector* slave_in_frame = nullptr);

// The overlap area and deepest gap of contact_overlap_deepest_gap; where
// closing is given and the deepest corner is closed by it, the fan's points
// are not measured (min_gap is the corners').
void overlap_deepest_gap(const contact_facet_set& set, int sf, int mf, const contact_vector& nrm,
                         double& overlap_area, double& min_gap, bool& has_points, int& ierr,
                         const double* closing, contact_overlap_kept* keep = nullptr,
                         const contact_vector* slave_in_frame = nullptr);

} // namespace kor
