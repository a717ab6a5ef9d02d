// kor_contact_tangent: the contact stiffness of one active facet pair in the
// implicit tangent matrix, and the small-master routes that serve a pair's
// slave facets with it.
//
// A facet pair in penetration gets the 3x3 stiffness
//   ktan = coeff n n^T + mu_eff coeff (I - n n^T),
// coeff = penalty (+ damping x velocity_scale while the facets approach), n
// the oriented master normal and mu_eff the friction coefficient eased in by
// the pair's regularisation. It is spread over the node pairs of the two
// facets with the mortar coupling weights times the slave facet's area
// scale: slave-slave and master-master blocks with +, slave-master and
// master-slave blocks with -, only at the translations of each node. The
// stiffness does not depend on the depth of penetration.
//
// Nothing here is recorded: the tangent reads the state the latest force
// assembly left and writes only the matrix. Every call keeps its work on the
// stack (facets of up to 8 nodes); the parallel entry scatters inside the
// critical section korvane_contact_tangent.
#pragma once

#include <array>
#include <atomic>
#include <span>

#include "contact/kor_contact_geometry.hpp"

namespace kor {

struct csr_matrix;
struct contact_grid;

using contact_matrix3 = std::array<std::array<double, 3>, 3>; // (row, column)

// The stiffness of one facet pair before it is scattered; private to its caller.
struct contact_tangent_prep {
  bool do_add = false; // the largest |ktan| entry is above contact_tiny
  int nslave = 0, nmaster = 0;
  std::array<int, contact_max_face_nodes> slave_conn{}, master_conn{}; // external node ids
  contact_matrix3 ktan{};
  contact_mortar_weights w; // ss_w, sm_w, ms_w, mm_w used
  double scale = 0.0;       // the slave facet's area scale
};

// Prepares slave sf on master mf of pair. gap >= 0, or an overlap of mortar
// area x area_scale <= contact_tiny, prepares nothing (do_add false, no
// error). Failures: the oriented normal, the mortar integration.
void contact_prepare_pair_tan(int pair, const contact_facet_set& set, int sf, int mf, double gap,
                              double vn, double area_scale, double velocity_scale, double mu,
                              contact_tangent_prep& prep, int& ierr);
// mu for mu <= 0 or no regularisation; else mu tanh(max(|vslip|, pair's
// accumulated slip) / reg), vslip being the sliding speed.
double contact_tangent_mu(int pair, double mu, double vslip);
// Adds every node block of a prepared facet pair (nothing when kmat3 is zero).
// The first failing block ends it; earlier blocks stay.
void add_contact_pair_tan_mortar(csr_matrix& kmat, int nslave, std::span<const int> slave_conn,
                                 int nmaster, std::span<const int> master_conn,
                                 const contact_matrix3& kmat3, const contact_mortar_weights& w,
                                 double scale, int& ierr);
// scale x kmat3 at the translations of row node node_a_ext, column node
// node_b_ext (external ids); components without an equation are skipped.
// Failures: 1000 "contact pair tangent references unknown node" (nothing
// added), the matrix's own (4000).
void add_contact_pair_mat_block(csr_matrix& kmat, int node_a_ext, int node_b_ext, double scale,
                                const contact_matrix3& kmat3, int& ierr);
// Prepare, then scatter when do_add: the serial routes' entry.
void contact_add_pair_tangent(csr_matrix& kmat, int pair, const contact_facet_set& set, int sf,
                              int mf, double gap, double vn, double area_scale,
                              double velocity_scale, double mu, int& ierr);
// The parallel twin: nothing once parallel_ierr is set; the first failure of
// the loop is kept in parallel_ierr.
void contact_add_pair_tan_omp(csr_matrix& kmat, int pair, const contact_facet_set& set, int sf,
                              int mf, double gap, double vn, double area_scale,
                              double velocity_scale, double mu, std::atomic<int>& parallel_ierr);

// The area scale of the two-pass weighting (contact_area_scale).
double contact_tangent_area_scale(double slave_area, double total_weight);

// ---- Small-master tangent routes (as the force routes, recording nothing) ----------------

void apply_pair_tangent_slaves_all(csr_matrix& kmat, int pair, const contact_facet_set& set,
                                   double velocity_scale, double mu, int& ierr);
void apply_pair_tangent_slave_all(csr_matrix& kmat, int pair, int sf, const contact_facet_set& set,
                                  double velocity_scale, double mu, int& ierr);
void apply_pair_tangent_slaves_grid(csr_matrix& kmat, int pair, const contact_facet_set& set,
                                    const contact_grid& grid, double velocity_scale, double mu,
                                    int& ierr);
void apply_pair_tangent_slave_grid(csr_matrix& kmat, int pair, int sf,
                                   const contact_facet_set& set, const contact_grid& grid,
                                   double velocity_scale, double mu, int& ierr);
void pair_tangent_grid_pass(csr_matrix& kmat, int pair, int sf, const contact_facet_set& set,
                            const contact_grid& grid, int ix0, int ix1, int iy0, int iy1, int iz0,
                            int iz1, double area_scale, double velocity_scale, double mu,
                            double& total_weight, bool apply_tangent, int& ierr);

} // namespace kor
