// kor_contact_force: the facet side of a contact force assembly: the area
// scale of the two-pass weighting of one slave facet, the facet pair force
// law, the force routes and the pair driver. The contact facet set a pair
// assembly works on is kept by kor_contact_model_facets.
//
// Every route visits a slave facet in two passes: a weighing pass sums the
// overlap weights of its active candidate masters (contact_pair_candidate),
// then, when that total is above contact_tiny, an applying pass commits every
// active candidate with its own gap and the one area scale of the slave
// facet. The scale never exceeds 1: where the projections of overlapping
// masters add up to more than the slave facet (near master edges and
// corners), all of its contributions shrink so that they cover its area once.
//
// The force law of one active facet pair is split in two so that parallel
// routes compute without a lock and apply under one: the prepare measures the
// mortar overlap and the normal force (reading shared data only), friction
// runs at every mortar point from the point's stored force and slip (in the
// large-master routes' parallel preparation, else at the commit), and the
// commit stores the history of every mortar point, adds the nodal forces to
// fcontact and records the point. The normal traction is spread with the
// pressure-weighted mortar weights and each point's friction by the two
// facets' shapes there, so the slave nodes receive force_vec and the master
// nodes -force_vec in total.
//
// The small-master routes serve every slave facet of a pair against all
// facets of the set, or through the uniform grid, with the two-pass
// weighting; in the weighing pass they record one search test per tested
// candidate and the pass's processor time as search time. The large-master
// routes (hierarchy, cached candidates) are those of
// kor_contact_large_routes with this module's force twin.
//
// The pair driver turns every facet pair of the model into forces, one pair
// after the other: it takes the model's facet set (kor_contact_model_facets)
// and the pair's membership, chooses the route by the number of
// master facets (more than 16: the cached candidates when the cache accepts
// the pair, else the hierarchy; otherwise every facet of the set) and stores
// the pair's summed friction force only when the route succeeded.
#pragma once

#include <atomic>
#include <span>

#include "contact/kor_contact_friction.hpp"
#include "contact/kor_contact_geometry.hpp"
#include "contact/kor_contact_mortar.hpp"
#include "contact/kor_contact_search.hpp"

namespace kor {

// The three translation dofs of node k of facet f, in a row (0 where a
// direction has none), or null where the node has no row.
const int* contact_facet_node_dofs(const contact_facet_set& set, int f, int k);

// slave_area / total_weight when total_weight > slave_area > contact_tiny,
// else 1.
double contact_area_scale(double slave_area, double total_weight);

// A pair with more master facets than this takes the hierarchy or the cache.
inline constexpr int contact_small_master_limit = 16;
enum class route_mode;

// The route of one pair assembly, chosen alike by the force and the tangent
// driver: more than contact_small_master_limit masters take the cached
// candidates when the cache accepts the pair (use_cached), else the
// hierarchy (tree built); fewer the grid when its dimensions allow one
// (never for so few masters: the grid wants 17), else every facet.
struct contact_pair_route {
  contact_pair_membership members;
  int nmaster = 0;
  bool use_bvh = false;
  bool use_cached = false;
  contact_bvh tree;
  contact_grid grid; // dimensions only until contact_pair_route_grid
};

// Own words of each driver for its allocation failures (9000).
struct contact_route_messages {
  const char* facets; // the membership
  const char* bvh;
  const char* grid;
};
inline constexpr contact_route_messages contact_force_route_messages{
    "failed to allocate contact pair facets", "failed to allocate contact BVH",
    "failed to allocate contact spatial grid"};

// Membership, master count, the cache lookup (a lookup only: nothing is
// stored) and the hierarchy or the grid's dimensions. Failures: 9000
// messages.facets or messages.bvh; the hierarchy build's.
void contact_pair_route_choose(int pair, const contact_facet_set& set,
                               const contact_route_messages& messages, contact_pair_route& route,
                               int& ierr);
// Fills the grid's lists when the grid is usable. Failure: 9000 messages.grid.
void contact_pair_route_grid(int pair, const contact_facet_set& set,
                             const contact_route_messages& messages, contact_pair_route& route,
                             int& ierr);

// ---- Facet pair force driver --------------------------------------------------------

// Every facet pair 1..ncontact_pair (pairs with an analytical master are the
// contact driver's own), each timed into its force time whatever the
// outcome. The first failing pair ends the loop with its status; forces
// already added stay.
void apply_contact_pair_forces(int& ierr);
// One pair: facet set, route, tangential force. A model without boundary
// facets succeeds at once and leaves the stored tangential force alone.
// Failures: those of the facet set (9000 "failed to allocate contact pair
// facets") and of apply_pair_force_facets; the stored tangential force then
// stays zero.
void apply_contact_pair_force_one(int pair, int& ierr);
// Route choice and search set-up, then the route. Failures: 9000 "failed to
// allocate contact pair facets" (the membership), "failed to allocate
// contact BVH" (no search statistics recorded), "failed to allocate contact
// spatial grid" (set-up counts recorded, search time not); the route's.
void apply_pair_force_facets(int pair, const contact_facet_set& set, contact_vector& new_tangent,
                             int& ierr);
// Zeroes, or sets, contact_pair_tangent_force of pair; nothing for a pair
// outside the array.
void pair_force_clear_tangent(int pair);
void pair_force_store_tangent(int pair, const contact_vector& new_tangent);

// Clears the floor of contact_force_floor to n zeros (left empty where it
// cannot be had: no residual then passes by it).
void contact_force_floor_reset(std::size_t n);

// ---- Facet pair force law -------------------------------------------------------------

// The force of one facet pair before it is committed; private to its caller.
struct contact_force_prep {
  bool do_add = false;       // carries force and must be committed
  contact_vector nrm{};      // oriented unit master normal
  double mortar_area = 0.0;  // overlap in the master plane
  double contact_area = 0.0; // area_scale x the closed part of the overlap
  double normal_mag = 0.0;   // normal force
  double deepest = 0.0;      // penetration of the deepest mortar point
  double depth = 0.0;        // the same, negative above the surface
  double damping_mag = 0.0;  // the damping part of normal_mag
  double damping_power = 0.0; // damping_mag x approach speed
  // Nodal shares of the pair's normal force: the integrals of each node's
  // shape times the pressure over the closed points (times area_scale they
  // are the nodal normal forces); load_total is their sum.
  std::array<double, contact_max_face_nodes> slave_w{}, master_w{};
  double load_total = 0.0;
  int qcount = 0;
  bool friction = false; // the pair has a friction coefficient: qslip is set
  // The friction of the points, measured (friction_ready) by
  // contact_prepare_point_friction: whether some point carries friction,
  // some slides, some sticks; the sum of the points' friction forces, their
  // work, the closed area of those carrying friction and their slid length
  // times area; the friction each facet node takes (slave nodes first, the
  // master's from contact_max_face_nodes).
  bool friction_ready = false;
  // The history slots the commit stores the points into (qslot), found
  // while measuring the friction: the store then walks nothing.
  bool slots_known = false;
  // The points' history is stored already (a route's preparation stores
  // the points of known slots on its own thread): the commit stores none.
  bool history_stored = false;
  bool friction_active = false, any_sliding = false, any_sticking = false;
  contact_vector friction_force{};
  double friction_work = 0.0, friction_area = 0.0, slid = 0.0;
  std::array<contact_vector, 2 * contact_max_face_nodes> nodal_friction{};
  // The translation dofs of both facets' nodes, three a node (the master's
  // from 3 x contact_max_face_nodes), where the preparation resolved them
  // (dofs_known, contact_prepare_force_dofs): the first slave_rows and
  // master_rows nodes of each facet have node rows, and a commit fails at
  // the next as its own lookup would.
  bool dofs_known = false;
  int slave_rows = 0, master_rows = 0;
  std::array<int, 6 * contact_max_face_nodes> dofs;
  // Per mortar point, fan order (entries past qcount are not set: a prepare
  // writes what it uses): its share of the normal force before area_scale
  // (pressure x area weight, 0 where open), its closed area and normal force
  // with area_scale, its slip in the step (the tangential part of the
  // relative motion of the slave and master surface points there, a length)
  // and both facets' shapes there. Friction is a law of each point, spread
  // by the point's shapes, so a turning facet feels it.
  std::array<double, contact_max_mortar_qp> qweight;
  std::array<double, contact_max_mortar_qp> qarea;
  std::array<double, contact_max_mortar_qp> qnormal;
  std::array<contact_vector, contact_max_mortar_qp> qslip;
  std::array<contact_point_shapes, contact_max_mortar_qp> qshape;
  // Per point, once the friction is measured: its friction force, the
  // length it slid, its work and whether it slid (0 where it sticks or is
  // open), what the commit stores as its history.
  std::array<contact_vector, contact_max_mortar_qp> qforce;
  std::array<double, contact_max_mortar_qp> qslid;
  std::array<double, contact_max_mortar_qp> qwork;
  std::array<bool, contact_max_mortar_qp> qsliding;
  std::array<int, contact_max_mortar_qp> qslot;
};

// Slave sf on master mf of pair, with the candidate test's vn and the slave
// facet's area scale: the pressure of the pair's law at every closed mortar
// point's penetration, plus damping x (-vn) while approaching (vn < 0);
// normal_mag = area_scale x its integral. A closed part of contact_area <=
// contact_tiny leaves do_add false. The candidate's gap is the deepest
// point's. Failures (nothing prepared): the oriented normal and the mortar
// points.
void contact_prepare_force_state(int pair, const contact_facet_set& set, int sf, int mf,
                                 double gap, double vn, double area_scale,
                                 contact_force_prep& prep, int& ierr);
// The same with the master normal's orientation known (pair membership),
// and the overlap and projection its weighing kept where there are some (as
// contact_mortar_point_load's).
void contact_prepare_force_state(int pair, const contact_facet_set& set, int sf, int mf,
                                 int master_sign, double gap, double vn, double area_scale,
                                 contact_force_prep& prep, int& ierr,
                                 std::span<const contact_overlap_corner> kept = {},
                                 const contact_projection_kept* projection = nullptr);
// The translation dofs of a prepared pair's facet nodes (dofs_known), so
// that its commit adds its forces without looking its nodes up. Reads the
// node and dof tables only.
void contact_prepare_force_dofs(const contact_facet_set& set, int sf, int mf,
                                contact_force_prep& prep);
// Friction at every mortar point of a prepared pair from its stored history
// (contact_point_history) and slip: the points' forces, slides and work and
// the pair's sums (friction_ready). Reads the history store only, so the
// preparations of one route may run in parallel while nothing is committed
// and the store's index is current (contact_history_index_current).
void contact_prepare_point_friction(int pair, const contact_facet_set& set, int sf, int mf,
                                    contact_force_prep& prep);
// Stores the points' history of a measured pair whose slots are known
// (history_stored; else nothing). Writes only those slots, so the
// preparations of one route may store their pairs' points in parallel.
void contact_store_known_point_history(contact_force_prep& prep);
// The friction of the points (measured first unless friction_ready), the
// history of every mortar point (unless history_stored), the nodal forces (force_vec = the points'
// friction + normal_mag nrm) and the point record; new_tangent gains the
// friction force. A failing history store adds nothing; a failing node
// lookup keeps the history and new_tangent.
void contact_commit_force_state(int pair, const contact_facet_set& set, int sf, int mf, double gap,
                                double area_scale, contact_force_prep& prep,
                                contact_vector& new_tangent, int& ierr);
// Prepare, then commit when do_add: the serial routes' entry.
void add_pair_force_state(int pair, const contact_facet_set& set, int sf, int mf, double gap,
                          double vn, double area_scale, contact_vector& new_tangent, int& ierr);
// The parallel routes' entry: nothing once parallel_ierr is set; prepares
// privately, commits inside the critical section korvane_contact_force. The
// first failure of the loop is kept in parallel_ierr (it only ever changes
// from 0).
void add_pair_force_state_omp(int pair, const contact_facet_set& set, int sf, int mf, double gap,
                              double vn, double area_scale, contact_vector& new_tangent,
                              std::atomic<int>& parallel_ierr);
// The parallel entries' error word: code (nonzero) is kept, inside the
// critical section korvane_contact_error, only while the word is still 0,
// so a later failure on another thread never replaces the first.
void contact_keep_first_error(std::atomic<int>& parallel_ierr, int code);

// Sets every mortar point's slip of a prepared facet pair (do_add) and
// friction: the prepare does so where the pair has a friction coefficient.
void contact_prepare_point_slips(const contact_facet_set& set, int sf, int mf,
                                 contact_force_prep& prep);
// The stored friction force of every mortar point of a prepared facet pair,
// point q's at old[q]: the points' own where the facet pair's last store had
// the same points, else the facet pair's stored sum spread by the points'
// shares of the normal force (a restart of pair-wise history, an overlap
// whose fan changed). at_start: as the open trial began.
void contact_point_history(int pair, const contact_facet_set& set, int sf, int mf,
                           const contact_force_prep& prep, bool at_start,
                           std::span<contact_vector> old);
// The friction law at mortar point q of a prepared facet pair (pair's
// coefficient mu) from its stored force old and the slip vector slip.
void contact_point_friction(int pair, double mu, const contact_force_prep& prep, int q,
                            const contact_vector& old, const contact_vector& slip,
                            contact_friction_state& st);

// fcontact += traction x scale x slave_w(k) at the translations of every slave
// node, -= traction x scale x master_w(k) at every master node; components
// without an equation are skipped. Failures (1000, additions so far kept):
// "contact mortar slave facet has unknown node", "contact mortar master facet
// has unknown node"; 9000 "contact force vector is not allocated".
void add_contact_pair_force_mortar(int nslave, std::span<const int> slave_conn, int nmaster,
                                   std::span<const int> master_conn,
                                   const contact_vector& traction, std::span<const double> slave_w,
                                   std::span<const double> master_w, double scale, int& ierr);

// ---- Small-master force routes ----------------------------------------------------------

// Every slave facet of pair (ascending) against every facet of the set.
// members, where given, is the pair's membership of this assembly.
void apply_pair_force_slaves_all(int pair, const contact_facet_set& set,
                                 contact_vector& new_tangent, int& ierr,
                                 const contact_pair_membership* members = nullptr);
void apply_pair_force_slave_all(int pair, int sf, const contact_facet_set& set,
                                contact_vector& new_tangent, int& ierr,
                                const contact_pair_membership* members = nullptr);
// The same through a filled grid: the masters listed in the cells that the
// slave's sphere, grown by max_master_radius and the search distance, reaches.
void apply_pair_force_slaves_grid(int pair, const contact_facet_set& set, const contact_grid& grid,
                                  contact_vector& new_tangent, int& ierr,
                                  const contact_pair_membership* members = nullptr);
void apply_pair_force_slave_grid(int pair, int sf, const contact_facet_set& set,
                                 const contact_grid& grid, contact_vector& new_tangent, int& ierr,
                                 const contact_pair_membership* members = nullptr);
// One pass of slave sf over a cell range: weighing (apply_force false, sums
// total_weight and records) or applying with area_scale.
void pair_force_grid_pass(int pair, int sf, const contact_facet_set& set, const contact_grid& grid,
                          int ix0, int ix1, int iy0, int iy1, int iz0, int iz1, double area_scale,
                          contact_vector& new_tangent, double& total_weight, bool apply_force,
                          int& ierr);

// ---- Large-master force routes ----------------------------------------------------------

// The hierarchy route over the tree built for the pair's masters: stores the
// broad-candidate lists in the candidate cache after a weighing pass without
// error; records search counts and time (also after a failed weighing pass)
// and the cache use. Failures: 9000 "failed to allocate contact bvh
// weights"; those of the candidate test and of the force law.
void contact_bvh_apply_pair_forces(int pair, const contact_facet_set& set,
                                   const contact_pair_membership& members, const contact_bvh& tree,
                                   contact_vector& new_tangent, int& ierr, route_mode mode);
// The cached route: the masters the candidate cache lists for each slave
// facet, each tested again. Failures: 9000 "failed to allocate cached contact
// weights"; those of the candidate test and of the force law.
void contact_cache_apply_forces(int pair, const contact_facet_set& set,
                                const contact_pair_membership& members,
                                contact_vector& new_tangent, int& ierr, route_mode mode);

} // namespace kor
