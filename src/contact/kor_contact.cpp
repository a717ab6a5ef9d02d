/*
 * Turns the penetration of nodes through rigid planes into penalty forces in
 * db.global_vectors.fcontact and into matching stiffness in a CSR matrix, then hands over to the
 * facet-pair stages. Both passes send a target text through visit_target, which resolves it to
 * internal nodes and calls a per-node routine; that routine takes position and velocity from the
 * database, tests the gap and adds its term. The force pass must clear its accumulators before any
 * stage adds to them, and refreshes status and convergence norms only when no stage failed. A
 * nonzero ierr ends the remaining stages.
 */
#include "contact/kor_contact.hpp"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "base/kor_function_ref.hpp"
#include "base/kor_listread.hpp"
#include "base/kor_log.hpp"
#include "base/kor_text.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_model_facets.hpp"
#include "contact/kor_contact_geometry.hpp"
#include "contact/kor_contact_search.hpp"
#include "contact/kor_contact_state.hpp"
#include "contact/kor_contact_status.hpp"
#include "contact/kor_contact_tangent.hpp"
#include "contact/kor_contact_target.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_surface.hpp"

namespace kor {

namespace {

// Outlives a single assembly, because forces are rebuilt many times in a run and the warning must
// not repeat each time.
struct driver_state {
  std::vector<char> friction_warned; // per pair: the ignored friction was logged
};
driver_state state;

// Processor time, not wall time; only the difference of two readings is used.
double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The messages of one target resolution; an empty surface text means the
// target has no node-surface form.
struct target_messages {
  const char* unknown_node;
  const char* unknown_nset;
  const char* nset_unknown_node;
  // This flag decides, not an empty text: when true, a name that is no node set is tried as a
  // surface; when false, unknown_nset is reported.
  bool node_surface;
};

constexpr target_messages plane_force_messages{"contact plane references unknown node",
                                               "contact plane references unknown node set",
                                               "contact node set contains unknown node", false};
constexpr target_messages plane_tangent_messages{
    "contact tangent references unknown node", "contact tangent references unknown node set",
    "contact tangent node set contains unknown node", false};
// The null unknown_nset is never read, since node_surface is true and the surface lookup reports
// its own failure.
constexpr target_messages analytic_messages{"analytical contact slave node is unknown", nullptr,
                                            "analytical contact nset has unknown node", true};

// Visits every node (internal index) of a target text in order, stopping at
// the first failure of the visitor.
void visit_target(std::string_view raw, const target_messages& msg,
                  function_ref<void(int, int&)> visit, int& ierr) {
  // The forms are tried in a fixed order: all nodes, node id, node set, surface. An earlier match
  // hides a later one, so a node set named ALL cannot be reached by its name.
  const std::string target = text_trim(raw);
  if (target.empty() || target == "ALL" || target == "all") {
    for (int node = 1; node <= db.nnode; ++node) {
      visit(node, ierr);
      if (ierr != 0) return;
    }
    ierr = kor_success;
    return;
  }
  std::int32_t id = 0;
  // A text that reads as an integer is settled here: an unknown id is an error and is not tried as
  // a set name.
  if (listread_first_int(target, id)) {
    const int node = database_find_node(id);
    if (node == 0) {
      error_set(kor_err_input, msg.unknown_node, ierr);
      return;
    }
    visit(node, ierr);
    return;
  }
  const int set_id = database_find_nset(target);
  if (set_id != 0) {
    const set_table& st = db.set_table;
    const int first = st.nset_start(set_id);
    for (int p = first; p < first + st.nset_count(set_id); ++p) {
      // Sets hold external ids, while visitors index the database tables by internal node, so each
      // entry is converted first. Nodes before an unknown entry have already been visited, and
      // what they added stays.
      const int node = database_find_node(st.nset_items(p));
      if (node == 0) {
        error_set(kor_err_input, msg.nset_unknown_node, ierr);
        return;
      }
      visit(node, ierr);
      // A visitor may leave ierr alone, as those of contact_node_penalty_stiffness do, so ierr
      // must be 0 on entry or the walk stops after its first node.
      if (ierr != 0) return;
    }
    ierr = kor_success;
    return;
  }
  if (!msg.node_surface) {
    error_set(kor_err_input, msg.unknown_nset, ierr);
    return;
  }
  int count = 0;
  db_surface_node_count(target, count, ierr);
  if (ierr != 0) return;
  std::vector<int> node_ids;
  try {
    // Keeps at least one entry, so the span has storage even for a count of 0; the loop below is
    // bounded by out_count, not by the buffer size.
    node_ids.assign(static_cast<std::size_t>(count > 1 ? count : 1), 0);
  } catch (const std::bad_alloc&) {
    error_set(kor_err_internal, "failed to allocate analytical contact nodes", ierr);
    return;
  }
  int out_count = 0;
  db_get_surface_nodes(target, count, std::span<int>(node_ids), out_count, ierr);
  if (ierr != 0) return;
  for (int item = 0; item < out_count; ++item) {
    const int node = database_find_node(node_ids[static_cast<std::size_t>(item)]);
    if (node == 0) {
      error_set(kor_err_input, msg.unknown_node, ierr);
      return;
    }
    visit(node, ierr);
    if (ierr != 0) return;
  }
}

// Current position (coord0 + u) and velocity of a node's translations.
void node_motion(int node, double position[3], double velocity[3]) {
  const array2<double>& x0 = db.node_table.coord0;
  const array2<int>& dof_id = db.dof_table.dof_id;
  const array1<double>& u = db.global_vectors.u;
  const array1<double>& v = db.global_vectors.v;
  // Without a velocity vector every velocity is 0, which switches the approach damping off and
  // leaves the pure penalty law.
  const bool has_v = v.has_storage();
  for (int i = 1; i <= 3; ++i) {
    position[i - 1] = x0(i, node);
    velocity[i - 1] = 0.0;
    // A component without an equation (number 0 or less) has no entry in u or v, so it stays at
    // its reference coordinate with velocity 0.
    const int dof = dof_id(i, node);
    if (dof > 0) {
      position[i - 1] += u(dof);
      if (has_v) velocity[i - 1] = v(dof);
    }
  }
}

double dot3(const double a[3], const double b[3]) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) s += a[i] * b[i];
  return s;
}

void add_node_force(int node, const double force[3]) {
  database_add_node_translation(db.global_vectors.fcontact, node, force);
}

// coeff n n^T into the node's own translational block.
void add_node_block(csr_matrix& kmat, int node, const double n[3], double coeff, int& ierr) {
  const array2<int>& dof_id = db.dof_table.dof_id;
  for (int idir = 1; idir <= 3; ++idir) {
    const int row = dof_id(idir, node);
    if (row <= 0) continue;
    for (int jdir = 1; jdir <= 3; ++jdir) {
      const int col = dof_id(jdir, node);
      if (col <= 0) continue;
      // All nine products are passed on, zeros included, except where a component has no equation.
      // With n = (0.6, 0, 0.8) and coeff 100, the xx entry gets 36, xz and zx get 48 each, and zz
      // gets 64.
      csr_add_value(kmat, row, col, coeff * n[idir - 1] * n[jdir - 1], ierr);
      if (ierr != 0) return;
    }
  }
  ierr = kor_success;
}

// Unit normal and offset of plane record; false for a normal of no length.
bool plane_unit(int plane, double n[3], double& d) {
  const contact_plane_table& t = db.contact_plane_table;
  const double raw[3] = {t.contact_normal(1, plane), t.contact_normal(2, plane),
                         t.contact_normal(3, plane)};
  const double len = std::sqrt(dot3(raw, raw));
  // Written as a negated comparison so that a NaN length is refused as well; n and d are then left
  // unset and the caller must not use them.
  if (!(len > contact_tiny)) return false;
  for (int i = 0; i < 3; ++i) n[i] = raw[i] / len;
  // The offset is divided by the same length as the normal, or the plane would move. N = (0, 0, 2)
  // with D = 4 is the plane z = 2, so d becomes 2.
  d = t.contact_offset(plane) / len;
  return true;
}

// An analytical pair carries no friction law: say so once per pair and run.
void warn_ignored_friction(int pair) {
  // The negated test also lets a NaN coefficient pass without a warning.
  if (!(contact_pair_friction_value(pair) > 0.0)) return;
  // Grows only to the highest pair seen so far; resize keeps the flags already set and gives new
  // pairs 0. The flag of pair p sits at index p - 1.
  if (state.friction_warned.size() < static_cast<std::size_t>(pair))
    state.friction_warned.resize(static_cast<std::size_t>(pair), 0);
  char& warned = state.friction_warned[static_cast<std::size_t>(pair - 1)];
  if (warned != 0) return;
  warned = 1;
  log_warning("contact pair " + std::to_string(pair) +
              ": friction is ignored on an analytical rigid plane");
}

} // namespace

void contact_driver_reset() {
  // The flags are indexed by pair number, so flags kept across a change of model would silence the
  // warnings of unrelated pairs.
  state = driver_state{};
  contact_kept_sides_reset();
  contact_model_facet_set_reset();
}

// ---- rigid contact planes ----

void apply_contact_plane_node(int plane, int node, int& ierr) {
  if (node < 1 || node > db.nnode) {
    error_set(kor_err_input, "contact node is out of range", ierr);
    return;
  }
  double n[3];
  double d = 0.0;
  // The normal is checked here for each node, so a plane whose target holds no nodes never reports
  // a zero normal.
  if (!plane_unit(plane, n, d)) {
    error_set(kor_err_input, "contact plane normal must be non-zero", ierr);
    return;
  }
  double x[3];
  double v[3];
  node_motion(node, x, v);
  const double gap = dot3(x, n) - d;
  ierr = kor_success;
  // A node exactly on the plane gets no force, and a NaN gap also ends here without an error.
  if (!(gap < 0.0)) return;
  const double vn = dot3(v, n);
  const contact_plane_table& t = db.contact_plane_table;
  double force_mag = -gap * t.contact_penalty(plane);
  // Damping acts only while the node approaches, so it never pulls a leaving node back. With
  // penalty 1000, gap -0.01, damping 5 and vn = -2, the force is 10 + 10 = 20.
  if (vn < 0.0) force_mag += -vn * t.contact_damping(plane);
  const double force[3] = {n[0] * force_mag, n[1] * force_mag, n[2] * force_mag};
  add_node_force(node, force);
  // Pairs are numbered from 1, so 0 files the contact under no pair.
  contact_record_status(0, -gap, force);
}

void apply_contact_node_tangent(int plane, int node, csr_matrix& kmat, double velocity_scale,
                                int& ierr) {
  if (node < 1 || node > db.nnode) {
    error_set(kor_err_input, "contact tangent node is out of range", ierr);
    return;
  }
  double n[3];
  double d = 0.0;
  if (!plane_unit(plane, n, d)) {
    error_set(kor_err_input, "contact tangent plane normal must be non-zero", ierr);
    return;
  }
  double x[3];
  double v[3];
  node_motion(node, x, v);
  ierr = kor_success;
  if (!(dot3(x, n) - d <= 0.0)) return; // touching counts closed for the tangent
  const contact_plane_table& t = db.contact_plane_table;
  double coeff = t.contact_penalty(plane);
  // The damping force depends on velocity, so its derivative with respect to displacement carries
  // the factor dv/du. The condition must match that of the force, or the tangent would belong to
  // another law.
  if (dot3(v, n) < 0.0) coeff += t.contact_damping(plane) * velocity_scale;
  // Skips entries too small to matter, which also spares the matrix lookups for a plane with
  // neither penalty nor active damping.
  if (!(std::fabs(coeff) > contact_tiny)) return;
  add_node_block(kmat, node, n, coeff, ierr);
}

void apply_contact_plane(int plane, int& ierr) {
  // The plane number is not checked here or in the node routine; the caller must pass
  // 1..ncontact_plane.
  visit_target(
      db.contact_plane_table.contact_target(plane), plane_force_messages,
      [plane](int node, int& e) { apply_contact_plane_node(plane, node, e); }, ierr);
}

void apply_contact_plane_tangent(int plane, csr_matrix& kmat, double velocity_scale, int& ierr) {
  visit_target(
      db.contact_plane_table.contact_target(plane), plane_tangent_messages,
      [&](int node, int& e) { apply_contact_node_tangent(plane, node, kmat, velocity_scale, e); },
      ierr);
}

// ---- analytical rigid-plane pairs ----

bool pair_has_analytic_master(int pair) {
  if (pair < 1 || pair > db.ncontact_pair) return false;
  const int s = database_find_surface(text_trim(db.contact_pair_table.contact_pair_master(pair)));
  // A pair with an unknown master counts as not analytical. The analytical loops therefore skip
  // it, and the unknown-master failure of pair_analytic_plane arises only for direct callers.
  if (s < 1) return false;
  return text_trim(db.surface_table.surface_type(s)) == "ANALYTICAL";
}

// The pair number must be valid, as it indexes the pair table unchecked. On failure normal and
// offset are not written.
void pair_analytic_plane(int pair, double normal[3], double& offset, int& ierr) {
  const int s = database_find_surface(text_trim(db.contact_pair_table.contact_pair_master(pair)));
  if (s < 1) {
    error_set(kor_err_input, "analytical contact pair has unknown master", ierr);
    return;
  }
  const surface_table& st = db.surface_table;
  const double raw[3] = {st.surface_plane_normal(1, s), st.surface_plane_normal(2, s),
                         st.surface_plane_normal(3, s)};
  const double len = std::sqrt(dot3(raw, raw));
  if (!(len > contact_tiny)) {
    error_set(kor_err_input, "analytical contact normal must be non-zero", ierr);
    return;
  }
  for (int i = 0; i < 3; ++i) normal[i] = raw[i] / len;
  offset = st.surface_plane_offset(s) / len;
  ierr = kor_success;
}

void apply_analytic_node(int pair, int node, const double normal[3], double offset,
                         bool tangent_mode, double velocity_scale, int& ierr, csr_matrix* kmat) {
  double x[3];
  double v[3];
  node_motion(node, x, v);
  const double gap = dot3(x, normal) - offset;
  ierr = kor_success;
  // The law of the facet pairs: a multiplier moves the closing gap above the
  // plane (to multiplier / penalty), so a node's force falls continuously
  // to 0 there; touching (gap at the closing gap) carries no force but
  // counts closed for the tangent.
  double multiplier = 0.0;
  const double closing = contact_pair_closing_gap(pair, multiplier);
  // Force mode needs a gap strictly below the closing gap, while tangent mode also accepts
  // equality. The stiffness is thus present at first touch, where the force is still 0.
  if (!(gap < closing) && !(tangent_mode && gap == closing)) return;
  const contact_pair_table& t = db.contact_pair_table;
  const double vn = dot3(v, normal);
  if (tangent_mode) {
    if (kmat == nullptr) return;
    double coeff = t.contact_pair_penalty(pair); // the multiplier adds no stiffness
    // Mirrors the approach test of the force branch below; change both together so that the
    // stiffness stays the derivative of the force.
    if (vn < 0.0) coeff += t.contact_pair_damping(pair) * velocity_scale;
    add_node_block(*kmat, node, normal, coeff, ierr);
    return;
  }
  // Measured from the plane itself, not from the closing gap, so it is negative for a node its
  // multiplier holds above the plane.
  const double penetration = -gap;
  // penalty x penetration + multiplier (without a penalty the multiplier
  // comes back as the offset).
  const double load = t.contact_pair_penalty(pair) * (closing - gap) + multiplier;
  // Taken as 0 for a node at rest or leaving, which also makes the damping power recorded below 0.
  const double damping = vn < 0.0 ? t.contact_pair_damping(pair) * (-vn) : 0.0;
  const double force_mag = load + damping;
  const double force[3] = {normal[0] * force_mag, normal[1] * force_mag, normal[2] * force_mag};
  add_node_force(node, force);
  // A node its multiplier holds above the plane is in contact all the same.
  contact_record_status(pair, penetration > 0.0 ? penetration : contact_tiny, force);
  // The last argument is damping force times approach speed, a power that is never negative for a
  // damping of 0 or more. The signed penetration is passed here, unlike in the status record
  // above, where contact_tiny stands in for values not above 0.
  contact_record_closed_share(pair, penetration, 1.0, load, damping * (-vn));
}

namespace {

void analytic_pairs(bool tangent_mode, csr_matrix* kmat, double velocity_scale, int& ierr) {
  for (int pair = 1; pair <= db.ncontact_pair; ++pair) {
    if (!pair_has_analytic_master(pair)) continue;
    double n[3];
    double d = 0.0;
    // Resolved once per pair before its nodes are visited, so a bad normal fails even when the
    // slave target is empty.
    pair_analytic_plane(pair, n, d, ierr);
    if (ierr != 0) return;
    // Only the force pass warns; the tangent pass is meant to change no state.
    if (!tangent_mode) warn_ignored_friction(pair);
    visit_target(
        db.contact_pair_table.contact_pair_slave(pair), analytic_messages,
        [&](int node, int& e) {
          apply_analytic_node(pair, node, n, d, tangent_mode, velocity_scale, e, kmat);
        },
        ierr);
    if (ierr != 0) return;
  }
  ierr = kor_success;
}

} // namespace

// Force mode reads neither the matrix nor velocity_scale, hence the null pointer and the 0.
void apply_analytic_pair_forces(int& ierr) { analytic_pairs(false, nullptr, 0.0, ierr); }

void apply_analytic_pair_tangents(csr_matrix& kmat, double velocity_scale, int& ierr) {
  analytic_pairs(true, &kmat, velocity_scale, ierr);
}

// ---- driver ----

void contact_update_convergence_gap() {
  run_controls& c = control;
  // Reset first, so a model without gap storage does not keep the norm of an earlier call.
  c.convergence_contact_gap_norm = 0.0;
  const array1<double>& gap = db.contact_pair_state.contact_pair_gap_residual;
  if (gap.has_storage()) {
    bool found = false;
    double largest = 0.0;
    for (std::size_t i = 0; i < gap.size(); ++i) {
      const double g = gap.data()[i];
      // Only NaN differs from itself; such entries are left out so that they cannot hide or
      // replace a real gap.
      if (g != g) continue;
      // The found flag lets the first number replace the initial 0 even when it is negative: NaN,
      // -0.5, -0.2 gives -0.2, not 0.
      if (!found || g > largest) largest = g;
      found = true;
    }
    c.convergence_contact_gap_norm = largest;
  }
  double combined = c.convergence_rel_resid_norm;
  if (c.convergence_correction_norm > combined) combined = c.convergence_correction_norm;
  if (c.convergence_contact_gap_norm > combined) combined = c.convergence_contact_gap_norm;
  c.convergence_combined_norm = combined;
}

void contact_apply_plane_forces(int& ierr) {
  array1<double>& fcontact = db.global_vectors.fcontact;
  // Checked before anything is reset, so this failure leaves the status and the force floor as
  // they were.
  if (!fcontact.has_storage()) {
    error_set(kor_err_internal, "contact force vector is not allocated", ierr);
    return;
  }
  // The stages below only add, so the vector, its round-off floor and the status must all be
  // cleared here, or contributions of the last assembly would be counted again.
  fcontact.fill(0.0);
  contact_force_floor_reset(fcontact.size());
  contact_reset_status();
  const double start = processor_seconds();
  ierr = kor_success;
  for (int plane = 1; plane <= db.ncontact_plane && ierr == 0; ++plane)
    apply_contact_plane(plane, ierr);
  if (ierr == 0) apply_analytic_pair_forces(ierr);
  if (ierr == 0) apply_contact_pair_forces(ierr);
  if (ierr == 0) {
    // Reached only after every stage succeeded; after a failure the convergence norms keep their
    // earlier values.
    contact_finalize_status();
    contact_update_convergence_gap();
  }
  contact_record_force_time(processor_seconds() - start);
}

void contact_apply_plane_tangent(csr_matrix& kmat, double velocity_scale, int& ierr) {
  const double start = processor_seconds();
  ierr = kor_success;
  // Visits the stages in the order of the force pass, each using the same u and v from the
  // database. The tangent matches the forces only if neither vector changed between the two
  // passes.
  for (int plane = 1; plane <= db.ncontact_plane && ierr == 0; ++plane)
    apply_contact_plane_tangent(plane, kmat, velocity_scale, ierr);
  if (ierr == 0) apply_analytic_pair_tangents(kmat, velocity_scale, ierr);
  if (ierr == 0) apply_contact_pair_tangent(kmat, velocity_scale, ierr);
  contact_record_tangent_time(processor_seconds() - start);
}

// Planes and all pairs add up in k, whether or not they are closed at present, since no gap is
// tested. Damping is treated differently: it is summed within a pair, then the largest sum over
// the pairs is kept. Rigid planes add nothing to c.
void contact_node_penalty_stiffness(std::vector<double>& k, int& ierr, std::vector<double>* c) {
  ierr = kor_success;
  const auto nodes = static_cast<std::size_t>(db.nnode > 0 ? db.nnode : 0);
  if (!array_obtain([&] {
        k.assign(nodes, 0.0);
        if (c != nullptr) c->assign(nodes, 0.0);
      })) {
    error_set(kor_err_internal, "failed to allocate contact stiffness workspace", ierr);
    return;
  }
  const auto add_to = [](std::vector<double>& to, int node, double value) {
    // Drops node 0, which stands for an unknown id, and values that are negative, zero or NaN.
    if (node >= 1 && node <= static_cast<int>(to.size()) && value > 0.0)
      to[static_cast<std::size_t>(node - 1)] += value;
  };
  const auto add = [&](int node, double value) { add_to(k, node, value); };
  // One pair's damping shares, summed over its facets, then kept where they
  // pass the other pairs' on the node.
  std::vector<double> pair_c;
  // Lists the nodes the current pair has reached, so closing a pair costs only those nodes rather
  // than a sweep over the whole model.
  std::vector<int> touched;
  if (c != nullptr && !array_obtain([&] { pair_c.assign(nodes, 0.0); })) {
    error_set(kor_err_internal, "failed to allocate contact stiffness workspace", ierr);
    return;
  }
  const auto add_damping = [&](int node, double value) {
    if (node < 1 || node > static_cast<int>(pair_c.size()) || !(value > 0.0)) return;
    double& at = pair_c[static_cast<std::size_t>(node - 1)];
    // Since only positive values get this far, an entry of 0 means the pair has not reached the
    // node yet, and each node is listed once.
    if (at == 0.0) touched.push_back(node);
    at += value;
  };
  const auto close_pair = [&] {
    // Sums of 3 + 2 from one pair and 4 from the next leave 5 on the node, not 9. The scratch
    // entry must return to 0, or the next pair would inherit the sum and the node would be missing
    // from its list.
    for (const int node : touched) {
      const auto i = static_cast<std::size_t>(node - 1);
      (*c)[i] = std::fmax((*c)[i], pair_c[i]);
      pair_c[i] = 0.0;
    }
    touched.clear();
  };
  const auto damping_of = [](int pair) {
    const array1<double>& d = db.contact_pair_table.contact_pair_damping;
    // A pair beyond the damping array counts as undamped.
    return d.in_range(pair) ? d(pair) : 0.0;
  };
  // Rigid planes and analytical pairs: one spring per target node.
  for (int plane = 1; plane <= db.ncontact_plane; ++plane) {
    const double penalty = db.contact_plane_table.contact_penalty(plane);
    visit_target(
        db.contact_plane_table.contact_target(plane), plane_force_messages,
        [&](int node, int&) { add(node, penalty); }, ierr);
    if (ierr != 0) return;
  }
  bool facet_pairs = false;
  for (int pair = 1; pair <= db.ncontact_pair; ++pair) {
    if (!pair_has_analytic_master(pair)) {
      // Only notes that such a pair exists, so models without one skip building the facet set.
      facet_pairs = true;
      continue;
    }
    const double penalty = db.contact_pair_table.contact_pair_penalty(pair);
    visit_target(
        db.contact_pair_table.contact_pair_slave(pair), analytic_messages,
        [&](int node, int&) {
          add(node, penalty);
          if (c != nullptr) add_damping(node, damping_of(pair));
        },
        ierr);
    if (ierr != 0) return;
    if (c != nullptr) close_pair();
  }
  if (!facet_pairs) return;
  // Facet pairs: penalty x facet area shared among the facet's nodes, on the
  // slave and the master side alike; the spring joins two bodies, so twice
  // that, as for a spring between two equal masses.
  const contact_facet_set& set =
      contact_model_facet_set("failed to allocate contact stiffness workspace", ierr);
  // An empty facet set is no failure: k and c keep what the planes and analytical pairs gave.
  if (ierr != 0 || set.nf <= 0) return;
  contact_pair_membership members;
  for (int pair = 1; pair <= db.ncontact_pair; ++pair) {
    if (pair_has_analytic_master(pair)) continue;
    if (!contact_pair_membership_of(pair, set, members)) {
      error_set(kor_err_internal, "failed to allocate contact stiffness workspace", ierr);
      return;
    }
    const double penalty = db.contact_pair_table.contact_pair_penalty(pair);
    for (int f = 1; f <= set.nf; ++f) {
      // A single flag for both sides, so a facet that is slave and master in the same pair is
      // counted once for it.
      const bool named = (members.slave.in_range(f) && members.slave(f) != 0) ||
                         (members.master.in_range(f) && members.master(f) != 0);
      if (!named || set.fnnode(f) < 1) continue;
      // With penalty 100, area 2 and 4 nodes, each node gets 2 x 100 x 2 / 4 = 100. The node count
      // was checked above to be at least 1, so the division is defined.
      const double share = 2.0 * penalty * set.area(f) / set.fnnode(f);
      const double damping_share = 2.0 * damping_of(pair) * set.area(f) / set.fnnode(f);
      for (int i = 1; i <= set.fnnode(f); ++i) {
        // Uses the stored internal index where there is one and otherwise looks up the external
        // id.
        const int node =
            set.frow(i, f) > 0 ? set.frow(i, f) : database_find_node(set.fconn(i, f));
        add(node, share);
        if (c != nullptr) add_damping(node, damping_share);
      }
    }
    // Must run before the next pair starts, since pair_c may hold the shares of only one pair at a
    // time.
    if (c != nullptr) close_pair();
  }
}

} // namespace kor
