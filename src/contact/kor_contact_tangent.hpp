// kor_contact_tangent: the contact stiffness of one active facet pair in the
// implicit tangent matrix, and the small-master routes that serve a pair's
// slave facets with it.
//
// A facet pair in penetration gets the normal stiffness
//   ktan = penalty n n^T,
// n the oriented master normal, spread over the node pairs of the two facets
// with the mortar coupling weights times the slave facet's area scale,
// integrated over the closed mortar points only (those that have
// penetrated, as in the force law): slave-slave and master-master blocks
// with +, slave-master and master-slave blocks with -, only at the
// translations of each node. It does not depend on the depth of
// penetration.
//
// While the facets approach, the approach damping adds the derivative of
// its pressure, damping x (-vn), which the force law lays uniformly on the
// closed points: vn is the normal part of the facet centres' relative
// velocity, whose derivative by a node's displacement is velocity_scale
// (the Newmark gamma / (beta dt)) over the facet's node count. So each
// node's closed shape integral (row) meets every node's share of its
// facet's centre (column): damping x velocity_scale x area scale n n^T,
// a block of rank one in the nodes, not the mortar coupling of the penalty.
//
// With friction, the derivative of the friction force is added, consistent
// with the force law: the friction law is evaluated as the force assembly
// does (the force the pair held at the trial's start, its slip since, its
// normal force) and its derivatives by the slip and the normal force reach
// the node pairs through the force's pressure-weighted nodal shares, the
// slip's mean facet motion and the mortar points' gaps, with the shares'
// own change as the pressure moves. Sticking this is the stick spring
// penalty x area in the plane; sliding it is the spring cut to the Coulomb
// limit across the slide and the limit's growth with the pressure along it,
// an unsymmetric block. An exactly touching pair takes the stick spring.
//
// The tangent pair driver adds this stiffness for every facet contact pair,
// one after the other, through the same facet set and route choice as the
// force assembly (contact_pair_route_choose): more than 16 master facets take
// the cached candidates that the latest force assembly stored, when the cache
// still accepts them, else the hierarchy; fewer the all-masters route. The
// cache is looked up, never stored. The pair's friction coefficient is read
// once per pair. The large-pair routes are kor_contact_large_routes with this
// module's twin: the pairs are prepared in parallel and scattered in slave
// order (inside the critical section korvane_contact_tangent), so the matrix
// is the same bit for bit on any number of threads.
//
// Nothing here is recorded but each pair's tangent time: the tangent reads
// the state the latest force assembly left and writes only the matrix (and,
// under a friction prediction, the right-hand side it was given). Every
// call keeps its work on the stack (facets of up to 8 nodes); the parallel
// entry scatters inside the critical section korvane_contact_tangent.
#pragma once

#include <array>
#include <atomic>
#include <span>

#include "contact/kor_contact_geometry.hpp"
#include "contact/kor_contact_mortar.hpp"

namespace kor {

struct csr_matrix;
struct contact_grid;
struct contact_pair_membership;
struct contact_bvh;
enum class route_mode;

using contact_matrix3 = std::array<std::array<double, 3>, 3>; // (row, column)

// The stiffness of one facet pair that the mortar coupling weights do not
// spread, friction and approach damping: at row node a, column node b,
// press_a slip_b kdamp + the friction block of (a, b), the slip and press
// weights signed (+ slave, - master); not scaled by the area scale.
//
// Friction is a law of each mortar point q (slip s_q = P (sum_b sign_b
// N_b(q) u_b), P the tangent-plane projection, and normal force N_q), spread
// by the point's shapes, so the block of (a, b) is sign_a sign_b sum_q N_a(q)
// N_b(q) (-df/ds P + penalty A_q df/dN n^T) with A_q the point's closed
// area, plus, while the facets approach, the damping pressure's change with
// the facet centres, sign_a slip_b sum_q N_a(q) c A_q df/dN n^T.
struct contact_friction_blocks {
  bool active = false;
  bool pointwise = false;    // kf holds friction blocks
  contact_matrix3 kdamp{};   // the damping pressure's change with the facet centres' motion
  std::array<double, contact_max_face_nodes> slave_slip{}, master_slip{};   // centre shares
  std::array<double, contact_max_face_nodes> slave_press{}, master_press{}; // closed weights
  // Friction block of node a against node b at kf[16 a + b], slave nodes
  // 0.., master nodes from contact_max_face_nodes; set for the facet pair's
  // nodes only while pointwise.
  std::array<contact_matrix3, 4 * contact_max_face_nodes * contact_max_face_nodes> kf;
};

// The stiffness of one facet pair before it is scattered; private to its
// caller. In three groups, in this order (the large routes keep a prepared
// pair as the first group, the second only where the scatter walks the
// blocks, and the located additions it made): what every scatter reads,
// what a scatter that walks the blocks reads, the located additions.
struct contact_tangent_prep {
  bool do_add = false; // the largest |ktan| entry is above contact_tiny
  int nslave = 0, nmaster = 0;
  std::array<int, contact_max_face_nodes> slave_conn{}, master_conn{}; // external node ids
  double scale = 0.0; // the slave facet's area scale
  // The first npos additions of the scatter, in its order, as matrix
  // position and value (contact_locate_pair_tan); located_all when they are
  // all of them, else the scatter goes on from there with its checks.
  int npos = 0;
  bool located_all = false;
  // Under a friction prediction: the change its linearisation makes to the
  // pair's nodal friction forces at the present point
  // (contact_set_friction_prediction), slave nodes 0.., master nodes from
  // contact_max_face_nodes.
  bool predicted = false;
  std::array<contact_vector, 2 * contact_max_face_nodes> predicted_force{};
  // What the walk of the blocks reads.
  contact_matrix3 ktan{}; // normal stiffness, spread by the mortar coupling weights
  std::array<int, contact_max_face_nodes> slave_node, master_node; // internal, 0 unknown
  contact_friction_blocks friction;
  contact_mortar_weights w; // ss_w, sm_w, ms_w, mm_w used
  // The located additions.
  std::array<int, 4 * contact_max_face_nodes * contact_max_face_nodes * 9> pos;
  std::array<double, 4 * contact_max_face_nodes * contact_max_face_nodes * 9> add;
};

// Prepares slave sf on master mf of pair. gap >= 0, or an overlap of mortar
// area x area_scale <= contact_tiny, prepares nothing (do_add false, no
// error). Failures: the oriented normal, the mortar integration.
void contact_prepare_pair_tan(int pair, const contact_facet_set& set, int sf, int mf, double gap,
                              double vn, double area_scale, double velocity_scale, double mu,
                              contact_tangent_prep& prep, int& ierr);
// The same with the master normal's orientation given (-1: reversed), as the
// pair's membership holds it, and the overlap its weighing kept where there
// is one (as contact_mortar_integrate_closed's).
void contact_prepare_pair_tan(int pair, const contact_facet_set& set, int sf, int mf,
                              int master_sign, double gap, double vn, double area_scale,
                              double velocity_scale, double mu, contact_tangent_prep& prep,
                              int& ierr, std::span<const contact_overlap_corner> kept = {});
// mu for mu <= 0 or no regularisation; else mu tanh(max(|vslip|, pair's
// accumulated slip) / reg), vslip being the length slid in the step.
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
// Looks up, reading kmat only, the positions of the prepared pair's entries
// up to the first one that would fail (an unknown node, an entry outside the
// pattern): so that threads search while one thread adds.
void contact_locate_pair_tan(const csr_matrix& kmat, contact_tangent_prep& prep);
// The scatter of add_contact_pair_tan_mortar for a prepared pair, through
// its located positions: the same additions in the same order, the same
// failures.
void contact_scatter_pair_tan(csr_matrix& kmat, const contact_tangent_prep& prep, int& ierr);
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

// ---- Tangent pair driver -----------------------------------------------------------------

// Every facet pair 1..ncontact_pair (pairs with an analytical master are the
// contact driver's own), each timed into its tangent time whatever its
// outcome. The first failing pair ends the loop with its status; what earlier
// pairs added stays in kmat.
void apply_contact_pair_tangent(csr_matrix& kmat, double velocity_scale, int& ierr);
// One pair: its facet set, then apply_pair_tan_facets. Failures: those of
// the facet table and export, 9000 "failed to allocate contact tangent
// facets", those of the route.
void apply_contact_pair_tan_one(int pair, csr_matrix& kmat, double velocity_scale, int& ierr);
// mu, route choice and set-up over the pair's facet set, then the route.
// Failures: 9000 "failed to allocate contact tangent facets" (the
// membership), "failed to allocate contact tangent bvh", "failed to allocate
// contact tangent grid"; the hierarchy build's and the route's.
void apply_pair_tan_facets(int pair, csr_matrix& kmat, double velocity_scale,
                           const contact_facet_set& set, int& ierr);

// ---- Friction prediction of a moving increment ----------------------------------------------
//
// The first solve of an increment whose prescribed values move linearises
// the model at its committed point, where a pair inside its friction cone
// has the stick spring kt = penalty x area: its linearisation holds up to a
// slip of about limit / kt, which a prescribed motion may pass many times
// over. While a prediction is set (only around one solve, on the thread of
// control), the tangent linearises every facet pair's friction law instead
// at the slip s_p that the displacement change du gives it, its present slip
// s plus P (mean slave change - mean master change) as the force assembly
// measures slip, and adds to rhs what that linearisation changes at the
// present point, f(s_p) - df/ds(s_p) (s_p - s) - f(s), spread by the
// force's nodal shares. The solve is then a Newton step on the friction law
// within the linear model (the elastic and normal parts stay its
// derivative); from du = 0 it is the plain tangent. Null du ends it.
void contact_set_friction_prediction(const array1<double>* du, array1<double>* rhs);
// The check of the linear model at du: changes, the number of facet pairs
// whose friction law is linearised on another branch (stick spring, or
// slide) at the slip du gives than at the slip du_was gives (null: the
// present slip); pulled, the number of closed facet pairs whose normal force
// in the model at du is below 0, which the model's normal law (the penalty's
// derivative while closed) does not describe. Both 0 without a pair with
// friction. Adds nothing anywhere. Failures: those of
// apply_contact_pair_tangent.
void contact_friction_prediction_check(const array1<double>& du, const array1<double>* du_was,
                                       int& changes, int& pulled, int& ierr);

// ---- Large-master tangent routes ----------------------------------------------------------

// The hierarchy route over the tree built for the pair's masters. Failures:
// 9000 "failed to allocate contact bvh tangent weights" (nothing added);
// those of the candidate test and the tangent law.
void contact_bvh_apply_pair_tangent(int pair, csr_matrix& kmat, double velocity_scale, double mu,
                                    const contact_facet_set& set,
                                    const contact_pair_membership& members,
                                    const contact_bvh& tree, int& ierr, route_mode mode);
// The cached route over the masters the candidate cache lists. Failures: 9000
// "failed to allocate cached contact tangent weights"; as above.
void contact_cache_apply_tan(int pair, csr_matrix& kmat, double velocity_scale, double mu,
                             const contact_facet_set& set, const contact_pair_membership& members,
                             int& ierr, route_mode mode);

// ---- Small-master tangent routes (as the force routes, recording nothing) ----------------

// members, where given, is the pair's membership of this assembly.
void apply_pair_tangent_slaves_all(csr_matrix& kmat, int pair, const contact_facet_set& set,
                                   double velocity_scale, double mu, int& ierr,
                                   const contact_pair_membership* members = nullptr);
void apply_pair_tangent_slave_all(csr_matrix& kmat, int pair, int sf, const contact_facet_set& set,
                                  double velocity_scale, double mu, int& ierr,
                                  const contact_pair_membership* members = nullptr);
void apply_pair_tangent_slaves_grid(csr_matrix& kmat, int pair, const contact_facet_set& set,
                                    const contact_grid& grid, double velocity_scale, double mu,
                                    int& ierr, const contact_pair_membership* members = nullptr);
void apply_pair_tangent_slave_grid(csr_matrix& kmat, int pair, int sf,
                                   const contact_facet_set& set, const contact_grid& grid,
                                   double velocity_scale, double mu, int& ierr,
                                   const contact_pair_membership* members = nullptr);
void pair_tangent_grid_pass(csr_matrix& kmat, int pair, int sf, const contact_facet_set& set,
                            const contact_grid& grid, int ix0, int ix1, int iy0, int iy1, int iz0,
                            int iz1, double area_scale, double velocity_scale, double mu,
                            double& total_weight, bool apply_tangent, int& ierr);

} // namespace kor
