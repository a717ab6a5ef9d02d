// The model that restart tests and the restart fuzz target read files into:
// solids in frictional contact, a pin on a rigid floor (three contact pairs)
// and a shell, built from a deck; and a fingerprint of every value a restart
// read may change, to tell that a failed read changed nothing.
#pragma once

#include <cstring>
#include <string>

#include "base/kor_array.hpp"
#include "base/kor_control.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_contact_multiplier.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor_restart_fixture {

// Nodes 1 to 8 belong to the two C3D4 solids and 9 to 12 to the S4 shell, so no node is shared
// between the three elements. The pair of PINS and FLOOR is given twice, once by SLAVE and MASTER
// on the keyword line and once by a data line, and both count, which with BOTTOM and TOP makes
// three. Only the first pair sets its own FRICTION, 0.3 beside the 0.2 of ROUGH.
inline const char* const deck = R"(** Restart fixture: a solid pair in frictional contact, a pin on a floor, a shell.
*NODE
1, 0, 0, 0
2, 1, 0, 0
3, 0, 1, 0
4, 0, 0, 1
5, 0, 0, 1.1
6, 1, 0, 1.1
7, 0, 1, 1.1
8, 0, 0, 2.1
9, 2, 0, 0
10, 3, 0, 0
11, 3, 1, 0
12, 2, 1, 0
*ELEMENT, TYPE=C3D4, ELSET=LOWER
1, 1, 2, 3, 4
*ELEMENT, TYPE=C3D4, ELSET=UPPER
2, 5, 6, 7, 8
*ELEMENT, TYPE=S4, ELSET=SKIN
3, 9, 10, 11, 12
*NSET, NSET=TOPNODES
8
*MATERIAL, NAME=STEEL
*DENSITY
7.85e-9
*ELASTIC
210000.0, 0.3
*SOLID SECTION, ELSET=LOWER, MATERIAL=STEEL
*SOLID SECTION, ELSET=UPPER, MATERIAL=STEEL
*SHELL SECTION, ELSET=SKIN, MATERIAL=STEEL
0.01
*SURFACE, NAME=TOP
LOWER, S1
*SURFACE, NAME=BOTTOM
UPPER, S2
*SURFACE, NAME=PINS, TYPE=NODE
TOPNODES
*SURFACE, NAME=FLOOR, TYPE=ANALYTICAL
PLANE, 0, 0, 1, 0
*SURFACE INTERACTION, NAME=ROUGH, PENALTY=1e6
*FRICTION
0.2
*CONTACT PAIR, INTERACTION=ROUGH, FRICTION=0.3
BOTTOM, TOP
*CONTACT PAIR, SLAVE=PINS, MASTER=FLOOR, INTERACTION=ROUGH
*CONTACT PAIR, INTERACTION=ROUGH
PINS, FLOOR
*STEP
*DYNAMIC
1.0e-7, 1.0e-6
*END STEP
)";

namespace detail {

// The string serves as a byte buffer: the explicit length keeps zero bytes, which a plain C string
// append would stop at.
inline void add_bytes(std::string& out, const void* p, std::size_t n) {
  out.append(static_cast<const char*>(p), n);
}
// Takes the object's own bytes, so 0.0 and -0.0 differ and a NaN equals itself when its bits do.
// Pass only plain numbers and flags: a struct could add padding bytes, and a std::string its
// pointer instead of its text.
template <class T> void add_value(std::string& out, const T& v) {
  add_bytes(out, &v, sizeof v);
}
// An absent array and an empty one differ.
template <class Array> void add_array(std::string& out, const Array& a) {
  // Flag and size go ahead of the data so that neighbouring arrays cannot run together: {1, 2}
  // then {3} gives other bytes than {1} then {2, 3}.
  add_value(out, a.has_storage());
  add_value(out, a.size());
  if (a.size() > 0) add_bytes(out, a.data(), a.size() * sizeof(*a.data()));
}

} // namespace detail

// Every value a restart read writes, bit for bit, and whether the point and
// rotation stores exist.
inline std::string model_fingerprint() {
  using namespace detail;
  // Bound by reference, so the state is read in place. The result is raw memory in a fixed order,
  // meant to be compared with another one taken in the same process, not to be stored.
  const kor::model_database& db = kor::db;
  std::string out;
  const kor::global_vectors& g = db.global_vectors;
  add_array(out, g.u);
  add_array(out, g.v);
  add_array(out, g.a);
  add_array(out, g.vhalf);
  add_array(out, db.element_table.elem_status);
  add_array(out, db.node_table.coord);
  add_value(out, db.ngauss_total);
  const kor::integration_point_state& ip = db.integration_point_state;
  add_array(out, ip.elem_gp_start);
  add_array(out, ip.stress);
  add_array(out, ip.strain);
  add_array(out, ip.statev);
  add_array(out, db.shell_rotation_state.shell_rotation_committed);
  add_array(out, db.shell_rotation_state.shell_rotation_trial);
  const kor::contact_totals& t = db.contact_totals;
  // The members are named one by one because an initializer list needs a single type; the active
  // count therefore follows on its own.
  for (double x : {t.contact_work_step, t.contact_work_total, t.contact_friction_work_step,
                   t.contact_friction_work_total, t.contact_max_penetration,
                   t.contact_force_norm})
    add_value(out, x);
  add_value(out, t.contact_active_count);
  const kor::contact_pair_state& ps = db.contact_pair_state;
  add_array(out, ps.contact_pair_active);
  add_array(out, ps.contact_pair_prev_active);
  add_array(out, ps.contact_pair_status);
  add_array(out, ps.contact_pair_activation_count);
  add_array(out, ps.contact_pair_release_count);
  add_array(out, ps.contact_pair_stick_count);
  add_array(out, ps.contact_pair_slip_count);
  add_array(out, ps.contact_pair_work);
  add_array(out, ps.contact_pair_max_penetration);
  add_array(out, ps.contact_pair_force_norm);
  add_array(out, ps.contact_pair_gap_residual);
  add_array(out, ps.contact_pair_tangent_force);
  add_array(out, ps.contact_pair_slip);
  add_array(out, ps.contact_pair_friction_work);
  add_array(out, ps.contact_pair_fric_work_total);
  add_array(out, ps.contact_pair_aug_lambda);
  int step = 0, increment = 0, iteration = 0, event_id = 0, reason_id = 0, audit = 0;
  std::string e, r, a;
  // The ids go into the fingerprint; the texts e, r and a are received only because the call
  // returns them.
  kor::nl_lifecycle_get_snapshot(step, increment, iteration, event_id, e, reason_id, r, audit, a);
  for (int v : {step, increment, iteration, event_id, reason_id, audit,
                kor::nl_lifecycle_get_event_count()})
    add_value(out, v);
  double lf = 0.0, arc = 0.0;
  bool path = false;
  kor::nl_lifecycle_get_arc_state(lf, arc, path);
  add_value(out, lf);
  add_value(out, arc);
  add_value(out, path);
  int counters[5] = {};
  // This call overwrites audit and a, but the audit value of the snapshot has been added by then,
  // so only the five counters are new.
  kor::nl_lifecycle_get_audit(audit, a, counters[0], counters[1], counters[2], counters[3],
                              counters[4]);
  add_bytes(out, counters, sizeof counters);
  const kor::contact_history_data& h = kor::contact_history();
  // Capacity counts as well as the number of entries, so a failed read that merely enlarged the
  // store still shows.
  add_value(out, h.hist_count);
  add_value(out, h.hist_capacity);
  add_array(out, h.hist_pair);
  add_array(out, h.hist_slave_elem);
  add_array(out, h.hist_slave_face);
  add_array(out, h.hist_master_elem);
  add_array(out, h.hist_master_face);
  add_array(out, h.hist_point);
  add_array(out, h.hist_status);
  add_array(out, h.hist_tangent);
  add_array(out, h.hist_slip);
  add_array(out, h.hist_work_total);
  int nmult = 0, active = 0;
  double max_lambda = 0.0, max_gap = 0.0;
  // Only the count is used here; the entries themselves are added below, which tells more than the
  // maxima would.
  kor::contact_multiplier_stats(nmult, active, max_lambda, max_gap);
  add_value(out, nmult);
  add_value(out, kor::contact_multiplier_capacity());
  for (int k = 1; k <= nmult; ++k) {
    // Both buffers start from zero in each pass, so the bytes added are defined whatever the call
    // fills in.
    int key[7] = {};
    double values[3] = {};
    int ierr = 0;
    kor::contact_multiplier_entry(k, key[0], key[1], key[2], key[3], key[4], key[5], key[6],
                                  values[0], values[1], values[2], ierr);
    add_bytes(out, key, sizeof key);
    add_bytes(out, values, sizeof values);
  }
  add_value(out, kor::control.current_step);
  add_value(out, kor::control.current_time);
  return out;
}

} // namespace kor_restart_fixture
