/*
 * Tests the amplitude, load, constraint, surface and contact tables of the one global kor::db:
 * their storage, default values, stored counts, error reports and amplitude interpolation. A
 * table_counts goes through allocate_all into the database, and two independent readings come
 * back: all_arrays lists what storage exists, while stored_counts reads the database's own
 * counters. group_counts turns the requested sizes into a map with the same keys, so both readings
 * can be compared with it by group name. Since the tests share db, the fixture finalizes it before
 * and after each one, and scribble must run after an allocation and before the refill whose effect
 * expect_defaults checks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/kor_error.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_loads.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

using kor::db;

// Pairs the code with the text so that one EXPECT_EQ can compare both and print both on a
// mismatch. The status of the query itself, ierr, is not passed on.
std::pair<int, std::string> last_error() {
  int code = 0;
  int ierr = 0;
  std::string message;
  kor::kor_get_last_error(code, message, ierr);
  return {code, message};
}

// Every test starts from and leaves behind the empty database.
class database_loads : public ::testing::Test {
protected:
  // A fatal failure inside SetUp makes GoogleTest skip the test body, so no test runs on a
  // database that could not be emptied.
  void SetUp() override { finalize(); }
  void TearDown() override { finalize(); }
  static void finalize() {
    // Starting from -1 makes the assertion fail if the call never writes its status; a start value
    // of 0 would hide that.
    int ierr = -1;
    kor::database_finalize(ierr);
    ASSERT_EQ(ierr, 0);
  }
};

// The counts that size the tables of this module, one per array group.
struct table_counts {
  // The tests fill this struct by position, so the order of the fields is part of its meaning: {0,
  // 0, 2, 3} asks for 2 bc rows and 3 cload rows. Moving or inserting a field would still compile
  // but shift the counts in all those lists. Trailing fields left out are 0.
  int amp = 0, amp_item = 0, bc = 0, cload = 0, dload = 0, robin = 0, mpc = 0, mpc_term = 0,
      plane = 0, surface = 0, surface_item = 0, pair = 0, prop = 0;
};

// Allocates a model of 4 nodes and 1 element with the tables in the reader's
// order; returns the first nonzero status.
int allocate_all(const table_counts& c) {
  int ierr = 0;
  // This call sizes the amplitude, boundary, cload and dload groups at once; the remaining groups
  // have allocators of their own below. It comes first because a new model replaces whatever an
  // earlier call left in the database.
  kor::database_allocate_model(4, 1, 0, 0, 0, 0, 0, 0, 0, c.amp, c.amp_item, c.bc, c.cload, c.dload,
                               ierr);
  // Each further step runs only while ierr is 0, so the status returned belongs to the step that
  // failed and is not overwritten by a later success.
  if (ierr == 0) kor::database_allocate_surfaces(c.surface, c.surface_item, ierr);
  if (ierr == 0) kor::database_allocate_contact_pair(c.pair, ierr);
  if (ierr == 0) kor::database_allocate_contact_props(c.prop, ierr);
  if (ierr == 0) kor::database_allocate_robin(c.robin, ierr);
  if (ierr == 0) kor::database_allocate_mpc(c.mpc, c.mpc_term, ierr);
  if (ierr == 0) kor::database_allocate_contact(c.plane, ierr);
  return ierr;
}

// One array of a table: whether it has storage, its rows (columns of a
// (3, n) array) and the count group that sizes it.
struct array_info {
  std::string name;
  std::string group;
  // Kept apart from rows so that a test can tell an array without storage from one that merely
  // reports a size.
  bool stored;
  std::size_t rows;
  std::size_t short_rows; // 1 for array1, nrow for array2
};

template <class T> array_info info(const char* name, const char* group, const kor::array1<T>& a) {
  return {name, group, a.has_storage(), a.size(), 1};
}
// The entries of a two-dimensional array are its columns, so ncol is what must match the group
// count and nrow is the fixed short side. Calling size() here would give the number of values
// instead, for example 6 for 2 entries of 3 components.
template <class T> array_info info(const char* name, const char* group, const kor::array2<T>& a) {
  return {name, group, a.has_storage(), a.ncol(), a.nrow()};
}

// Builds a snapshot: sizes are copied when it is called, so it has to be called again after each
// allocation. An array added to one of these tables is covered by the storage checks only once it
// is listed here, and its group string must be a key of group_counts, because the lookups use
// at(), which throws on an unknown key.
std::vector<array_info> all_arrays() {
  const auto& at = db.amplitude_table;
  const auto& bt = db.boundary_table;
  const auto& ct = db.concentrated_load_table;
  const auto& dt = db.distributed_load_table;
  const auto& rt = db.robin_table;
  const auto& mt = db.mpc_table;
  const auto& pl = db.contact_plane_table;
  const auto& st = db.surface_table;
  const auto& cp = db.contact_property_table;
  const auto& pt = db.contact_pair_table;
  const auto& ps = db.contact_pair_state;
  return {
      info("amp_name", "amp", at.amp_name),
      info("amp_start", "amp", at.amp_start),
      info("amp_count", "amp", at.amp_count),
      info("amp_time", "amp_item", at.amp_time),
      info("amp_value", "amp_item", at.amp_value),
      info("bc_target", "bc", bt.bc_target),
      info("bc_dof_start", "bc", bt.bc_dof_start),
      info("bc_dof_end", "bc", bt.bc_dof_end),
      info("bc_value", "bc", bt.bc_value),
      info("bc_amp", "bc", bt.bc_amp),
      info("cload_target", "cload", ct.cload_target),
      info("cload_dof", "cload", ct.cload_dof),
      info("cload_value", "cload", ct.cload_value),
      info("cload_amp", "cload", ct.cload_amp),
      info("dload_target", "dload", dt.dload_target),
      info("dload_label", "dload", dt.dload_label),
      info("dload_value", "dload", dt.dload_value),
      info("dload_direction", "dload", dt.dload_direction),
      info("dload_amp", "dload", dt.dload_amp),
      info("robin_target", "robin", rt.robin_target),
      info("robin_dof", "robin", rt.robin_dof),
      info("robin_stiffness", "robin", rt.robin_stiffness),
      info("robin_damping", "robin", rt.robin_damping),
      info("robin_reference", "robin", rt.robin_reference),
      info("robin_amp", "robin", rt.robin_amp),
      info("mpc_start", "mpc", mt.mpc_start),
      info("mpc_count", "mpc", mt.mpc_count),
      info("mpc_rhs", "mpc", mt.mpc_rhs),
      info("mpc_penalty", "mpc", mt.mpc_penalty),
      info("mpc_node", "mpc_term", mt.mpc_node),
      info("mpc_dof", "mpc_term", mt.mpc_dof),
      info("mpc_coeff", "mpc_term", mt.mpc_coeff),
      info("contact_target", "plane", pl.contact_target),
      info("contact_normal", "plane", pl.contact_normal),
      info("contact_offset", "plane", pl.contact_offset),
      info("contact_penalty", "plane", pl.contact_penalty),
      info("contact_damping", "plane", pl.contact_damping),
      info("surface_name", "surface", st.surface_name),
      info("surface_start", "surface", st.surface_start),
      info("surface_count", "surface", st.surface_count),
      info("surface_type", "surface", st.surface_type),
      info("surface_plane_normal", "surface", st.surface_plane_normal),
      info("surface_plane_offset", "surface", st.surface_plane_offset),
      info("surface_owner", "surface_item", st.surface_owner),
      info("surface_target", "surface_item", st.surface_target),
      info("surface_face", "surface_item", st.surface_face),
      info("contact_property_name", "prop", cp.contact_property_name),
      info("contact_property_penalty", "prop", cp.contact_property_penalty),
      info("contact_property_damping", "prop", cp.contact_property_damping),
      info("contact_property_search", "prop", cp.contact_property_search),
      info("contact_property_friction", "prop", cp.contact_property_friction),
      info("contact_property_friction_reg", "prop", cp.contact_property_friction_reg),
      info("contact_property_aug_factor", "prop", cp.contact_property_aug_factor),
      info("contact_property_penalty_set", "prop", cp.contact_property_penalty_set),
      info("contact_property_damping_set", "prop", cp.contact_property_damping_set),
      info("contact_property_search_set", "prop", cp.contact_property_search_set),
      info("contact_property_friction_set", "prop", cp.contact_property_friction_set),
      info("contact_prop_fric_reg_set", "prop", cp.contact_prop_fric_reg_set),
      info("contact_property_aug_set", "prop", cp.contact_property_aug_set),
      info("contact_pair_slave", "pair", pt.contact_pair_slave),
      info("contact_pair_master", "pair", pt.contact_pair_master),
      info("contact_pair_property", "pair", pt.contact_pair_property),
      info("contact_pair_penalty", "pair", pt.contact_pair_penalty),
      info("contact_pair_damping", "pair", pt.contact_pair_damping),
      info("contact_pair_search", "pair", pt.contact_pair_search),
      info("contact_pair_friction", "pair", pt.contact_pair_friction),
      info("contact_pair_friction_reg", "pair", pt.contact_pair_friction_reg),
      info("contact_pair_aug_factor", "pair", pt.contact_pair_aug_factor),
      info("contact_pair_penalty_set", "pair", pt.contact_pair_penalty_set),
      info("contact_pair_damping_set", "pair", pt.contact_pair_damping_set),
      info("contact_pair_search_set", "pair", pt.contact_pair_search_set),
      info("contact_pair_friction_set", "pair", pt.contact_pair_friction_set),
      info("contact_pair_friction_reg_set", "pair", pt.contact_pair_friction_reg_set),
      info("contact_pair_aug_set", "pair", pt.contact_pair_aug_set),
      info("contact_pair_aug_lambda", "pair", ps.contact_pair_aug_lambda),
      info("contact_pair_active", "pair", ps.contact_pair_active),
      info("contact_pair_prev_active", "pair", ps.contact_pair_prev_active),
      info("contact_pair_status", "pair", ps.contact_pair_status),
      info("contact_pair_activation_count", "pair", ps.contact_pair_activation_count),
      info("contact_pair_release_count", "pair", ps.contact_pair_release_count),
      info("contact_pair_work", "pair", ps.contact_pair_work),
      info("contact_pair_max_penetration", "pair", ps.contact_pair_max_penetration),
      info("contact_pair_force_norm", "pair", ps.contact_pair_force_norm),
      info("contact_pair_gap_residual", "pair", ps.contact_pair_gap_residual),
      info("contact_pair_tangent_force", "pair", ps.contact_pair_tangent_force),
      info("contact_pair_slip", "pair", ps.contact_pair_slip),
      info("contact_pair_friction_work", "pair", ps.contact_pair_friction_work),
      info("contact_pair_fric_work_total", "pair", ps.contact_pair_fric_work_total),
      info("contact_pair_stick_count", "pair", ps.contact_pair_stick_count),
      info("contact_pair_slip_count", "pair", ps.contact_pair_slip_count),
  };
}

// The keys must stay the same as in stored_counts. The tests compare the two maps as a whole, so a
// key present in only one of them fails just like a wrong number.
std::map<std::string, int> group_counts(const table_counts& c) {
  return {{"amp", c.amp},
          {"amp_item", c.amp_item},
          {"bc", c.bc},
          {"cload", c.cload},
          {"dload", c.dload},
          {"robin", c.robin},
          {"mpc", c.mpc},
          {"mpc_term", c.mpc_term},
          {"plane", c.plane},
          {"surface", c.surface},
          {"surface_item", c.surface_item},
          {"pair", c.pair},
          {"prop", c.prop}};
}

// Reads the counters of the database, not the sizes of the arrays. The two can differ: a model
// allocated with amp = -1 keeps -1 here while its arrays have no storage, which is why tests check
// this map in addition to expect_storage.
std::map<std::string, int> stored_counts() {
  return {{"amp", db.n_amp},
          {"amp_item", db.n_amp_item},
          {"bc", db.nbc},
          {"cload", db.ncload},
          {"dload", db.ndload},
          {"robin", db.nrobin},
          {"mpc", db.nmpc},
          {"mpc_term", db.nmpc_term},
          {"plane", db.ncontact_plane},
          {"surface", db.n_surface},
          {"surface_item", db.n_surface_item},
          {"pair", db.ncontact_pair},
          {"prop", db.n_contact_property}};
}

// Every array of a group has storage of the group's count of rows when the
// count is above 0, and no storage otherwise.
void expect_storage(const table_counts& c) {
  const auto rows = group_counts(c);
  for (const array_info& a : all_arrays()) {
    const int n = rows.at(a.group);
    // The loop covers many arrays with the same assertions, so the trace is what names the failing
    // one.
    SCOPED_TRACE(a.name);
    EXPECT_EQ(a.stored, n > 0);
    // A negative count is mapped to 0 before it is compared; cast directly, -1 would become the
    // largest size_t value.
    EXPECT_EQ(a.rows, static_cast<std::size_t>(n > 0 ? n : 0));
    // The short side is checked only for stored two-dimensional arrays, since nothing is expected
    // of the shape of one without storage.
    if (a.stored && a.short_rows != 1) {
      EXPECT_EQ(a.short_rows, 3u);
    }
  }
}

// An empty array gives true, so expect_defaults can also run on groups with a count of 0. For the
// same reason it cannot show that an array exists; expect_storage has to do that.
template <class T> bool all_equal(const kor::array1<T>& a, const T& value) {
  for (const T& x : a) {
    if (x != value) return false;
  }
  return true;
}
template <class T> bool all_equal(const kor::array2<T>& a, const T& value) {
  // Here size() is the number of values, rows times columns, and data() is walked flat, so the
  // storage order does not matter when a single value is expected everywhere.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.data()[i] != value) return false;
  }
  return true;
}
bool columns_are_unit_z(const kor::array2<double>& d) {
  // Indices into these arrays start at 1, hence the loop from 1 up to and including ncol(). The
  // components differ, so the flat comparison of all_equal cannot be used: each column must read
  // (0, 0, 1).
  for (std::size_t j = 1; j <= d.ncol(); ++j) {
    const auto c = static_cast<std::int64_t>(j);
    if (d(1, c) != 0.0 || d(2, c) != 0.0 || d(3, c) != 1.0) return false;
  }
  return true;
}

// The totals are one struct with no count or array, so neither all_arrays nor expect_storage sees
// them and they need this check of their own.
bool totals_are_zero() {
  const kor::contact_totals& t = db.contact_totals;
  return t.contact_active_count == 0 && t.contact_work_step == 0.0 && t.contact_work_total == 0.0 &&
         t.contact_friction_work_step == 0.0 && t.contact_friction_work_total == 0.0 &&
         t.contact_max_penetration == 0.0 && t.contact_force_norm == 0.0;
}

// all_equal deduces T from the array and from the value, so the value must have the element type
// exactly. A string literal would not compile there, which is also why the checks below write
// std::string("ELEMENT") and kor::db_flag(0).
const std::string blank;

// The default of every field of every table of this module.
void expect_defaults() {
  const auto& at = db.amplitude_table;
  EXPECT_TRUE(all_equal(at.amp_name, blank));
  EXPECT_TRUE(all_equal(at.amp_start, 0) && all_equal(at.amp_count, 0));
  EXPECT_TRUE(all_equal(at.amp_time, 0.0) && all_equal(at.amp_value, 0.0));

  const auto& bt = db.boundary_table;
  EXPECT_TRUE(all_equal(bt.bc_target, blank));
  EXPECT_TRUE(all_equal(bt.bc_dof_start, 0) && all_equal(bt.bc_dof_end, 0));
  EXPECT_TRUE(all_equal(bt.bc_value, 0.0) && all_equal(bt.bc_amp, 0));

  const auto& ct = db.concentrated_load_table;
  EXPECT_TRUE(all_equal(ct.cload_target, blank) && all_equal(ct.cload_dof, 0));
  EXPECT_TRUE(all_equal(ct.cload_value, 0.0) && all_equal(ct.cload_amp, 0));

  const auto& dt = db.distributed_load_table;
  EXPECT_TRUE(all_equal(dt.dload_target, blank) && all_equal(dt.dload_label, blank));
  EXPECT_TRUE(all_equal(dt.dload_value, 0.0) && all_equal(dt.dload_amp, 0));
  // The load direction is one of the few defaults that is not zero: it points along the third
  // axis, whereas the contact and surface plane normals below start as zero vectors.
  EXPECT_TRUE(columns_are_unit_z(dt.dload_direction));

  const auto& rt = db.robin_table;
  EXPECT_TRUE(all_equal(rt.robin_target, blank) && all_equal(rt.robin_dof, 0));
  EXPECT_TRUE(all_equal(rt.robin_stiffness, 0.0) && all_equal(rt.robin_damping, 0.0));
  EXPECT_TRUE(all_equal(rt.robin_reference, 0.0) && all_equal(rt.robin_amp, 0));

  const auto& mt = db.mpc_table;
  EXPECT_TRUE(all_equal(mt.mpc_start, 0) && all_equal(mt.mpc_count, 0));
  EXPECT_TRUE(all_equal(mt.mpc_rhs, 0.0) && all_equal(mt.mpc_penalty, 0.0));
  EXPECT_TRUE(all_equal(mt.mpc_node, 0) && all_equal(mt.mpc_dof, 0));
  EXPECT_TRUE(all_equal(mt.mpc_coeff, 0.0));

  const auto& pl = db.contact_plane_table;
  EXPECT_TRUE(all_equal(pl.contact_target, blank) && all_equal(pl.contact_normal, 0.0));
  EXPECT_TRUE(all_equal(pl.contact_offset, 0.0) && all_equal(pl.contact_penalty, 0.0));
  EXPECT_TRUE(all_equal(pl.contact_damping, 0.0));

  const auto& st = db.surface_table;
  EXPECT_TRUE(all_equal(st.surface_name, blank));
  EXPECT_TRUE(all_equal(st.surface_type, std::string("ELEMENT")));
  EXPECT_TRUE(all_equal(st.surface_start, 0) && all_equal(st.surface_count, 0));
  EXPECT_TRUE(all_equal(st.surface_plane_normal, 0.0) && all_equal(st.surface_plane_offset, 0.0));
  EXPECT_TRUE(all_equal(st.surface_owner, 0));
  EXPECT_TRUE(all_equal(st.surface_target, blank) && all_equal(st.surface_face, blank));

  const auto& cp = db.contact_property_table;
  EXPECT_TRUE(all_equal(cp.contact_property_name, blank));
  // Looping over a braced list of pointers needs one common type, so the arrays are grouped by
  // element type here and not by meaning.
  for (const auto* v : {&cp.contact_property_penalty, &cp.contact_property_damping,
                        &cp.contact_property_search, &cp.contact_property_friction,
                        &cp.contact_property_friction_reg, &cp.contact_property_aug_factor})
    EXPECT_TRUE(all_equal(*v, 0.0));
  for (const auto* f : {&cp.contact_property_penalty_set, &cp.contact_property_damping_set,
                        &cp.contact_property_search_set, &cp.contact_property_friction_set,
                        &cp.contact_prop_fric_reg_set, &cp.contact_property_aug_set})
    EXPECT_TRUE(all_equal(*f, kor::db_flag(0)));

  const auto& pt = db.contact_pair_table;
  const auto& ps = db.contact_pair_state;
  // Slave and master start as ALL while the property name starts blank, so the three text columns
  // of a pair do not share one default.
  EXPECT_TRUE(all_equal(pt.contact_pair_slave, std::string("ALL")));
  EXPECT_TRUE(all_equal(pt.contact_pair_master, std::string("ALL")));
  EXPECT_TRUE(all_equal(pt.contact_pair_property, blank));
  for (const auto* v :
       {&pt.contact_pair_penalty, &pt.contact_pair_damping, &pt.contact_pair_search,
        &pt.contact_pair_friction, &pt.contact_pair_friction_reg, &pt.contact_pair_aug_factor,
        &ps.contact_pair_aug_lambda, &ps.contact_pair_work, &ps.contact_pair_max_penetration,
        &ps.contact_pair_force_norm, &ps.contact_pair_gap_residual, &ps.contact_pair_slip,
        &ps.contact_pair_friction_work, &ps.contact_pair_fric_work_total})
    EXPECT_TRUE(all_equal(*v, 0.0));
  // Each optional value has a flag beside it that starts at 0, so a 0.0 that was given can be told
  // from one that was never set. The refill must therefore reset the flags as well as the values.
  for (const auto* f :
       {&pt.contact_pair_penalty_set, &pt.contact_pair_damping_set, &pt.contact_pair_search_set,
        &pt.contact_pair_friction_set, &pt.contact_pair_friction_reg_set, &pt.contact_pair_aug_set})
    EXPECT_TRUE(all_equal(*f, kor::db_flag(0)));
  for (const auto* i :
       {&ps.contact_pair_active, &ps.contact_pair_prev_active, &ps.contact_pair_activation_count,
        &ps.contact_pair_release_count, &ps.contact_pair_stick_count, &ps.contact_pair_slip_count})
    EXPECT_TRUE(all_equal(*i, 0));
  EXPECT_TRUE(all_equal(ps.contact_pair_status, kor::contact_pair_open));
  EXPECT_TRUE(all_equal(ps.contact_pair_tangent_force, 0.0));
  EXPECT_TRUE(totals_are_zero());
}

// Writes a value other than the default into every entry of every array.
void scribble() {
  const std::string x = "X";
  // The fold over the comma operator calls fill on each array in turn with the same value. One
  // call can therefore mix one- and two-dimensional arrays, as long as the value converts to their
  // element type.
  auto fill = [](auto value, auto&... arrays) { (arrays.fill(value), ...); };
  auto& at = db.amplitude_table;
  fill(x, at.amp_name);
  fill(7, at.amp_start, at.amp_count);
  fill(7.5, at.amp_time, at.amp_value);
  auto& bt = db.boundary_table;
  fill(x, bt.bc_target);
  fill(7, bt.bc_dof_start, bt.bc_dof_end, bt.bc_amp);
  fill(7.5, bt.bc_value);
  auto& ct = db.concentrated_load_table;
  fill(x, ct.cload_target);
  fill(7, ct.cload_dof, ct.cload_amp);
  fill(7.5, ct.cload_value);
  auto& dt = db.distributed_load_table;
  fill(x, dt.dload_target, dt.dload_label);
  fill(7, dt.dload_amp);
  fill(7.5, dt.dload_value, dt.dload_direction);
  auto& rt = db.robin_table;
  fill(x, rt.robin_target);
  fill(7, rt.robin_dof, rt.robin_amp);
  fill(7.5, rt.robin_stiffness, rt.robin_damping, rt.robin_reference);
  auto& mt = db.mpc_table;
  fill(7, mt.mpc_start, mt.mpc_count, mt.mpc_node, mt.mpc_dof);
  fill(7.5, mt.mpc_rhs, mt.mpc_penalty, mt.mpc_coeff);
  auto& pl = db.contact_plane_table;
  fill(x, pl.contact_target);
  fill(7.5, pl.contact_normal, pl.contact_offset, pl.contact_penalty, pl.contact_damping);
  auto& st = db.surface_table;
  fill(x, st.surface_name, st.surface_type, st.surface_target, st.surface_face);
  fill(7, st.surface_start, st.surface_count, st.surface_owner);
  fill(7.5, st.surface_plane_normal, st.surface_plane_offset);
  auto& cp = db.contact_property_table;
  fill(x, cp.contact_property_name);
  fill(7.5, cp.contact_property_penalty, cp.contact_property_damping, cp.contact_property_search,
       cp.contact_property_friction, cp.contact_property_friction_reg,
       cp.contact_property_aug_factor);
  fill(kor::db_flag(1), cp.contact_property_penalty_set, cp.contact_property_damping_set,
       cp.contact_property_search_set, cp.contact_property_friction_set,
       cp.contact_prop_fric_reg_set, cp.contact_property_aug_set);
  auto& pt = db.contact_pair_table;
  auto& ps = db.contact_pair_state;
  fill(x, pt.contact_pair_slave, pt.contact_pair_master, pt.contact_pair_property);
  fill(7.5, pt.contact_pair_penalty, pt.contact_pair_damping, pt.contact_pair_search,
       pt.contact_pair_friction, pt.contact_pair_friction_reg, pt.contact_pair_aug_factor,
       ps.contact_pair_aug_lambda, ps.contact_pair_work, ps.contact_pair_max_penetration,
       ps.contact_pair_force_norm, ps.contact_pair_gap_residual, ps.contact_pair_tangent_force,
       ps.contact_pair_slip, ps.contact_pair_friction_work, ps.contact_pair_fric_work_total);
  fill(kor::db_flag(1), pt.contact_pair_penalty_set, pt.contact_pair_damping_set,
       pt.contact_pair_search_set, pt.contact_pair_friction_set, pt.contact_pair_friction_reg_set,
       pt.contact_pair_aug_set);
  fill(3, ps.contact_pair_active, ps.contact_pair_prev_active, ps.contact_pair_status,
       ps.contact_pair_activation_count, ps.contact_pair_release_count, ps.contact_pair_stick_count,
       ps.contact_pair_slip_count);
  // Nonzero numbers throughout, so totals_are_zero stays false until the totals have really been
  // reset.
  db.contact_totals = {4, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
}

// Read by position this is 2 amplitudes with 5 points, 3 bc, 2 cload, 2 dload, 3 robin, 2 mpc with
// 4 terms, 2 planes, 2 surfaces with 3 items, 2 pairs and 3 properties. All counts must stay above
// 0, or the tests that rely on this constant would pass over a group without storage and check
// nothing in it.
const table_counts every_table{2, 5, 3, 2, 2, 3, 2, 4, 2, 2, 3, 2, 3};

TEST_F(database_loads, every_table_is_default_filled_at_allocation_initialisation_and_reuse) {
  ASSERT_EQ(allocate_all(every_table), 0);
  EXPECT_EQ(stored_counts(), group_counts(every_table));
  expect_storage(every_table);
  expect_defaults();

  // Without this step the checks after database_initialize would pass even if it did nothing, as
  // the allocation has already filled in the defaults. The counts compared afterwards show that
  // initialising resets values but keeps sizes.
  scribble();
  int ierr = -1;
  kor::database_initialize(ierr);
  EXPECT_EQ(ierr, 0);
  expect_defaults();
  EXPECT_EQ(stored_counts(), group_counts(every_table));

  // A second allocation replaces everything with fresh default tables.
  scribble();
  // One group shrinks, robin from 3 to 1, and one grows, pair from 2 to 4, so storage reused at
  // its old size would show up in either direction.
  table_counts other = every_table;
  other.robin = 1;
  other.pair = 4;
  ASSERT_EQ(allocate_all(other), 0);
  expect_storage(other);
  expect_defaults();

  // TearDown finalizes again after this, so the call also has to succeed on a database that is
  // already empty.
  finalize();
  expect_storage(table_counts{});
  EXPECT_EQ(stored_counts(), group_counts(table_counts{}));
}

TEST_F(database_loads, a_count_of_zero_or_below_gives_its_group_no_storage) {
  // The negative row covers only the five counts passed to the model allocation. The separate
  // allocators for robin, mpc, surfaces and contact refuse negative counts with an error, so a
  // negative value in a later position would make allocate_all fail.
  const std::vector<table_counts> cases = {
      {},                                           // nothing at all
      {0, 4, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0},      // points, dloads, items without owners
      {3, 0, 1, 0, 0, 0, 2, 0, 0, 2, 0, 1, 0},      // headers, equations, surfaces alone
      {-1, -2, -3, -4, -5, 0, 0, 0, 0, 0, 0, 0, 0}, // negative reader counts create nothing
  };
  // The database is not finalized between cases, so each one also depends on the new model
  // dropping the groups of the case before it.
  for (const table_counts& c : cases) {
    SCOPED_TRACE(::testing::Message() << "amp " << c.amp << " points " << c.amp_item);
    ASSERT_EQ(allocate_all(c), 0);
    expect_storage(c);
    EXPECT_EQ(stored_counts(), group_counts(c)); // reader counts are stored as given
    expect_defaults();
  }
}

using amp_points = std::vector<std::pair<double, double>>; // (time, value)

// Stores the amplitudes with their points one after the other, as the reader does.
void store_amplitudes(const std::vector<amp_points>& amps) {
  // The points of all amplitudes share one pair of arrays, so their total must be known before
  // anything is allocated.
  int n_items = 0;
  for (const auto& a : amps)
    n_items += static_cast<int>(a.size());
  int ierr = -1;
  kor::database_allocate_model(0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<int>(amps.size()), n_items, 0,
                               0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  auto& at = db.amplitude_table;
  int next = 1;
  for (std::size_t i = 0; i < amps.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    // The start is the 1-based position of the first point in the shared arrays. Amplitudes with
    // 2, 1 and 4 points start at 1, 3 and 4, and the next one at 8. An amplitude without points
    // gets start 0 and count 0 and leaves next where it was.
    at.amp_start(row) = amps[i].empty() ? 0 : next;
    at.amp_count(row) = static_cast<int>(amps[i].size());
    for (const auto& [t, y] : amps[i]) {
      at.amp_time(next) = t;
      at.amp_value(next) = y;
      ++next;
    }
  }
}

TEST_F(database_loads, amplitude_holds_its_ends_and_interpolates_linearly_between_points) {
  // Amplitude 7 pins down the search order. At time 1.5 the first stored segment, (0, 0) to (2,
  // 4), already covers the time and gives 3, although the last stored time is 1. Only at 3.0,
  // beyond all the times, does the last stored value 100 apply. Testing against the last point
  // before searching would give 100 in both cases.
  store_amplitudes({
      {{0.0, 0.0}, {1.0, 2.0}},                         // 1: a ramp
      {{2.0, 3.5}},                                     // 2: a single point
      {{0.0, 0.0}, {1.0, 0.0}, {1.0, 5.0}, {2.0, 5.0}}, // 3: a step at t = 1
      {{0.0, 3.0}, {0.0, 7.0}, {1.0, 7.0}},             // 4: a step at the first time
      {{0.0, 1.0}, {4.0, 3.0}, {6.0, -1.0}},            // 5: two slopes
      {},                                               // 6: no points
      {{0.0, 0.0}, {2.0, 4.0}, {1.0, 100.0}},           // 7: times out of order
  });
  struct point {
    int amp;
    double time;
    double value;
  };
  // At a step the earlier point wins: amplitude 3 gives 0 at time 1.0 and 5 at 1.5, and amplitude
  // 4 gives 3 at 0.0 and 7 at 0.5. For two slopes, amplitude 5 at 5.5 is 3 + (1.5 / 2) * (-4) = 0.
  // The inputs are chosen so that the results are exact in binary, which allows EXPECT_EQ on
  // doubles.
  const point cases[] = {
      {1, -1.0, 0.0},  {1, 0.0, 0.0},  {1, 0.5, 1.0}, {1, 1.0, 2.0},  {1, 5.0, 2.0},
      {2, -10.0, 3.5}, {2, 2.0, 3.5},  {2, 1e9, 3.5}, {3, 1.0, 0.0},  {3, 1.5, 5.0},
      {3, 0.5, 0.0},   {3, 3.0, 5.0},  {4, 0.0, 3.0}, {4, -1.0, 3.0}, {4, 0.5, 7.0},
      {4, 1.0, 7.0},   {5, 1.0, 1.5},  {5, 4.0, 3.0}, {5, 5.0, 1.0},  {5, 5.5, 0.0},
      {5, 7.0, -1.0},  {6, 0.5, 1.0},  {7, 1.5, 3.0}, {7, 2.0, 4.0},  {7, 3.0, 100.0},
      {0, 0.5, 1.0},   {-3, 0.5, 1.0}, {8, 0.5, 1.0}, // no amplitude: the neutral factor
  };
  for (const point& p : cases) {
    EXPECT_EQ(kor::database_amplitude_value(p.amp, p.time), p.value)
        << "amplitude " << p.amp << " at time " << p.time;
  }
}

TEST_F(database_loads, amplitude_without_usable_points_is_the_neutral_factor) {
  store_amplitudes({{{0.0, 2.0}, {1.0, 4.0}}});
  auto& at = db.amplitude_table;
  // Establishes that the amplitude works before it is damaged: halfway between 2 and 4 is 3. The
  // 1.0 expected below can then only come from the altered header.
  EXPECT_EQ(kor::database_amplitude_value(1, 0.5), 3.0);

  // Start 1 with count 3 would end at point 3, but only 2 are stored. The whole amplitude then
  // counts as unusable, even though time 0.5 lies between the two points that do exist.
  at.amp_count(1) = 3; // a range past the stored points
  EXPECT_EQ(kor::database_amplitude_value(1, 0.5), 1.0);
  // The valid count is restored first, so that the start of 0 is the only thing wrong in the next
  // check.
  at.amp_count(1) = 2;
  at.amp_start(1) = 0;
  EXPECT_EQ(kor::database_amplitude_value(1, 0.5), 1.0);

  // Headers whose points were never created.
  int ierr = -1;
  kor::database_allocate_model(0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  // The reference at names the table inside db and not its storage, so it now reaches the new
  // headers. Start 1 and count 1 look valid by themselves; it is the stored point count of 0 that
  // makes the range unusable.
  at.amp_start(1) = 1;
  at.amp_count(1) = 1;
  EXPECT_EQ(kor::database_amplitude_value(1, 0.5), 1.0);

  // No amplitudes at all.
  finalize();
  for (int amp : {-1, 0, 1, 2})
    EXPECT_EQ(kor::database_amplitude_value(amp, 0.0), 1.0);
}

TEST_F(database_loads, a_negative_count_is_refused_and_changes_nothing) {
  ASSERT_EQ(allocate_all(every_table), 0);
  // One marker goes into each table that a refused call would have replaced, plus one into the
  // totals. Equal sizes alone would not reveal a table that was freed and created again at its old
  // size; a lost marker does.
  db.robin_table.robin_target(1) = "KEEP";
  db.mpc_table.mpc_node(1) = 17;
  db.contact_plane_table.contact_target(1) = "KEEP";
  db.surface_table.surface_target(1) = "KEEP";
  db.contact_pair_table.contact_pair_master(1) = "KEEP";
  db.contact_property_table.contact_property_name(1) = "KEEP";
  db.contact_totals.contact_work_total = 2.5;

  struct refusal {
    std::function<void(int&)> call;
    const char* message;
  };
  // The rule for owners differs by table: MPC terms without an equation are refused here, while
  // surface items without a surface are accepted in the zero-count test above. A negative item
  // count for surfaces is reported with the same text as a negative surface count.
  const refusal cases[] = {
      {[](int& e) { kor::database_allocate_robin(-1, e); },
       "number of Robin entries must be non-negative"},
      {[](int& e) { kor::database_allocate_mpc(-1, 2, e); },
       "number of MPC equations and terms must be non-negative"},
      {[](int& e) { kor::database_allocate_mpc(2, -1, e); },
       "number of MPC equations and terms must be non-negative"},
      {[](int& e) { kor::database_allocate_mpc(0, 3, e); },
       "MPC terms require at least one equation"},
      {[](int& e) { kor::database_allocate_contact(-2, e); },
       "number of contact planes must be non-negative"},
      {[](int& e) { kor::database_allocate_surfaces(-1, 0, e); },
       "number of surfaces must be non-negative"},
      {[](int& e) { kor::database_allocate_surfaces(1, -1, e); },
       "number of surfaces must be non-negative"},
      {[](int& e) { kor::database_allocate_contact_pair(-1, e); },
       "number of contact pairs must be non-negative"},
      {[](int& e) { kor::database_allocate_contact_props(-1, e); },
       "number of contact properties must be non-negative"},
  };
  // The database is allocated once, before the loop, so damage done by one refused call would also
  // fail the cases after it.
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.message);
    // Starts at 0, the success value, so the expected error can only come from the call itself.
    int ierr = 0;
    r.call(ierr);
    EXPECT_EQ(ierr, kor::kor_err_input);
    EXPECT_EQ(last_error(), std::make_pair(kor::kor_err_input, std::string(r.message)));
    EXPECT_EQ(stored_counts(), group_counts(every_table));
    expect_storage(every_table);
    EXPECT_EQ(db.robin_table.robin_target(1), "KEEP");
    EXPECT_EQ(db.mpc_table.mpc_node(1), 17);
    EXPECT_EQ(db.contact_plane_table.contact_target(1), "KEEP");
    EXPECT_EQ(db.surface_table.surface_target(1), "KEEP");
    EXPECT_EQ(db.contact_pair_table.contact_pair_master(1), "KEEP");
    EXPECT_EQ(db.contact_property_table.contact_property_name(1), "KEEP");
    EXPECT_EQ(db.contact_totals.contact_work_total, 2.5);
  }
}

TEST_F(database_loads, zero_counts_free_the_replaceable_tables_and_pairs_zero_the_totals) {
  ASSERT_EQ(allocate_all(every_table), 0);
  // Gives the totals something to lose; otherwise the check that they are zero at the end would
  // hold from the first allocation on.
  db.contact_totals.contact_force_norm = 9.0;
  int ierr = -1;
  kor::database_allocate_robin(0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_mpc(0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_contact(0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_surfaces(0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_contact_pair(0, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_contact_props(0, ierr);
  ASSERT_EQ(ierr, 0);

  table_counts left = every_table;
  // The amplitude, boundary, cload and dload counts keep their values, since none of the calls
  // above may touch what the model allocation sized.
  left.robin = left.mpc = left.mpc_term = left.plane = 0;
  left.surface = left.surface_item = left.pair = left.prop = 0;
  expect_storage(left);
  EXPECT_EQ(stored_counts(), group_counts(left));
  EXPECT_TRUE(totals_are_zero());

  // Without pair arrays the pair fill still zeroes the totals, and only them.
  db.contact_totals.contact_active_count = 3;
  db.boundary_table.bc_target(1) = "KEEP";
  kor::db_state_init_cpair_arrays();
  EXPECT_TRUE(totals_are_zero());
  EXPECT_EQ(db.boundary_table.bc_target(1), "KEEP");
}

TEST_F(database_loads, sizing_over_existing_storage_fails_with_the_group_message) {
  struct case_t {
    table_counts present; // what the model allocation created
    std::function<void(int&)> call;
    const char* message;
    std::vector<std::string> absent_after; // groups the failed call must not create
  };
  // The calls size their groups in a fixed order and stop at the first one that already has
  // storage. With boundary rows present, loads(1, 2, 2) fails at once, so cload and dload must
  // stay absent. Points present without headers let the header step pass and fail at the data, so
  // that case lists no group as absent.
  const std::vector<case_t> cases = {
      {{2, 0},
       [](int& e) { kor::database_allocate_amplitudes(1, 3, e); },
       "failed to allocate amplitude headers",
       {"amp_item"}},
      {{0, 3},
       [](int& e) { kor::database_allocate_amplitudes(1, 3, e); },
       "failed to allocate amplitude data",
       {}},
      {{0, 0, 2},
       [](int& e) { kor::database_allocate_loads(1, 2, 2, e); },
       "failed to allocate boundary arrays",
       {"cload", "dload"}},
      {{0, 0, 0, 2},
       [](int& e) { kor::database_allocate_loads(0, 1, 2, e); },
       "failed to allocate cload arrays",
       {"dload"}},
      {{0, 0, 0, 0, 2},
       [](int& e) { kor::database_allocate_loads(0, 0, 1, e); },
       "failed to allocate dload arrays",
       {}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh model for each case clears away whatever part the previous failed call managed to
    // create.
    ASSERT_EQ(allocate_all(c.present), 0);
    int ierr = 0;
    c.call(ierr);
    EXPECT_EQ(ierr, kor::kor_err_internal);
    EXPECT_EQ(last_error(), std::make_pair(kor::kor_err_internal, std::string(c.message)));
    const auto counts = group_counts(c.present);
    for (const array_info& a : all_arrays()) {
      for (const std::string& g : c.absent_after) {
        if (a.group == g) {
          EXPECT_FALSE(a.stored) << a.name;
        }
      }
      // The storage that caused the failure must keep its old size: in the boundary case 2 rows
      // remain although the call asked for 1.
      if (counts.at(a.group) > 0) {
        EXPECT_EQ(a.rows, static_cast<std::size_t>(counts.at(a.group))) << a.name;
      }
    }
  }

  // A count of 0 leaves an existing group alone and sizes the others.
  ASSERT_EQ(allocate_all({0, 0, 2}), 0);
  int ierr = -1;
  // The 0 passes over the existing 2 boundary rows where a positive count would fail, 3 sizes
  // cload, and -1 creates no dload storage and is not an error.
  kor::database_allocate_loads(0, 3, -1, ierr);
  EXPECT_EQ(ierr, 0);
  expect_storage({0, 0, 2, 3});
}

} // namespace
