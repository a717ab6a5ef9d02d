/*
 * Tests the integration point state and the trial transaction over it. element_state_ensure
 * numbers the points of the elements, adds layer points for some shells and allocates the arrays
 * with zero values and identity rotations. A trial then takes a snapshot at begin; restore copies
 * it back and leaves the trial open, abort copies it back and closes, and commit keeps the new
 * values. The tests compare the covered arrays as raw bytes and read the audit counters to see
 * which steps were recorded. The state lives in the global db, so the fixture clears it after each
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "element/kor_element_state.hpp"
#include "element/kor_shell_rotation.hpp"
#include "element_model_fixture.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database_contact.hpp"

namespace {

using namespace element_fixture;

class element_state : public ::testing::Test {
protected:
  void TearDown() override { clear_all(); }
};

void flat_quad(int first_node) {
  set_node(first_node, 0, 0, 0);
  set_node(first_node + 1, 1, 0, 0);
  set_node(first_node + 2, 1, 1, 0);
  set_node(first_node + 3, 0, 1, 0);
}

// An ASSERT leaves just the function it stands in, so after a failure here the calling test still
// runs on.
void ensure_ok() {
  int ierr = -1;
  kor::element_state_ensure(ierr);
  ASSERT_EQ(ierr, 0) << last_message();
}

// ---- point map and layer points ---------------------------------------------

TEST_F(element_state, points_are_numbered_element_by_element_in_rule_order) {
  // The nodes are given no positions, since building the state needs the element types and not the
  // geometry. The C3D20 takes points 1 to 27, so the C3D8 starts at 28 and the total is 27 + 8 =
  // 35.
  make_model(20, 2, 1, 1);
  set_element(1, "C3D20", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
              1, 1);
  set_element(2, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8}, 1, 1);
  ensure_ok();
  const kor::integration_point_state& ip = db.integration_point_state;
  EXPECT_EQ(db.ngauss_total, 35);
  EXPECT_EQ(ip.elem_gp_start(1), 1);
  EXPECT_EQ(ip.elem_ngp(1), 27);
  EXPECT_EQ(ip.elem_gp_start(2), 28);
  EXPECT_EQ(ip.elem_ngp(2), 8);
  EXPECT_EQ(ip.stress.nrow(), 6u);
  EXPECT_EQ(ip.strain.nrow(), 6u);
  EXPECT_EQ(ip.statev.nrow(), 32u);
  EXPECT_EQ(ip.shell_resultant.nrow(), 8u);
  for (const auto* a : {&ip.stress, &ip.strain, &ip.statev, &ip.shell_resultant}) {
    EXPECT_EQ(a->ncol(), 35u);
    for (std::size_t i = 0; i < a->size(); ++i)
      ASSERT_EQ(a->data()[i], 0.0);
  }
  // Solids have no layer points, so those arrays stay unallocated, and the state must still count
  // as available.
  EXPECT_EQ(db.n_shell_layer_gp, 0);
  EXPECT_FALSE(db.shell_layer_point_state.shell_layer_stress.has_storage());
  EXPECT_TRUE(kor::element_state_is_available());
  // Nodal rotations exist at the identity.
  EXPECT_EQ(db.shell_rotation_state.shell_rotation_committed.ncol(), 20u);
  // The first of the components is 1 at the identity; a zero fill would not be a valid rotation.
  EXPECT_EQ(db.shell_rotation_state.shell_rotation_trial(1, 20), 1.0);
}

TEST_F(element_state, point_counts_follow_the_catalogue_for_all_ten_types) {
  const std::pair<const char*, int> types[] = {
      {"C3D4", 1}, {"C3D8", 8}, {"C3D8R", 1}, {"C3D10", 4}, {"C3D20", 27},
      {"S3", 1},   {"S4", 4},   {"S4R", 1},   {"S6", 3},    {"S8", 9}};
  make_model(4, 10, 1, 1);
  set_material(1, 1.0);
  set_section(1, "SHELL", 1.0);
  // Four nodes are listed even for types that have more, because the point count comes from the
  // type name and the build does not check the connectivity.
  for (int e = 1; e <= 10; ++e)
    set_element(e, types[e - 1].first, {1, 2, 3, 4}, 1, 1);
  ensure_ok();
  // The running start must match the map with no gaps: 1, 2, 10, 11, 15 for the solids, then 42,
  // 43, 47, 48, 51 for the shells, with 59 points in total.
  int start = 1;
  for (int e = 1; e <= 10; ++e) {
    EXPECT_EQ(db.integration_point_state.elem_ngp(e), types[e - 1].second) << types[e - 1].first;
    EXPECT_EQ(db.integration_point_state.elem_gp_start(e), start);
    start += types[e - 1].second;
  }
  EXPECT_EQ(db.ngauss_total, start - 1);
}

TEST_F(element_state, model_without_elements_has_no_points_but_has_rotations) {
  make_model(3, 0, 0, 0);
  ensure_ok();
  EXPECT_EQ(db.ngauss_total, 0);
  EXPECT_FALSE(db.integration_point_state.stress.has_storage());
  EXPECT_TRUE(kor::element_state_is_available());
  // Rotations belong to nodes, not to elements, so there are three columns although no point
  // exists.
  EXPECT_EQ(db.shell_rotation_state.shell_rotation_committed.ncol(), 3u);
}

TEST_F(element_state, second_ensure_keeps_the_built_state) {
  make_model(8, 1, 1, 1);
  set_element(1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8}, 1, 1);
  ensure_ok();
  // These marks would be wiped if the second call built the arrays again, so callers may ensure at
  // any time without losing state.
  db.integration_point_state.stress(3, 5) = 4.5;
  db.shell_rotation_state.shell_rotation_trial(2, 1) = 0.25;
  ensure_ok();
  EXPECT_EQ(db.integration_point_state.stress(3, 5), 4.5);
  EXPECT_EQ(db.shell_rotation_state.shell_rotation_trial(2, 1), 0.25);
}

struct layer_point {
  // Height above the mid-surface; the stack is centred on it, so it starts at minus half the total
  // thickness.
  double z;
  // Share of the thickness that the point stands for; the weights of a stack add up to its
  // thickness.
  double weight;
  int material;
};

struct layer_case {
  const char* name;
  const char* type;
  const char* plastic;
  bool composite;
  std::vector<layer_point> expected; // layer points of each integration point
};

TEST_F(element_state, shell_points_own_two_layer_points_per_layer_bottom_up) {
  // The two-point Gauss position 1/sqrt(3). In a layer of thickness t the points lie at its middle
  // plus and minus g * t / 2, each with weight t / 2.
  const double g = 0.5773502691896257;
  // For the composite, layer 1 covers [-2, -1] with middle -1.5, giving -1.5 -+ 0.5 g and weight
  // 0.5; layer 2 covers [-1, 2] with middle 0.5, giving 0.5 -+ 1.5 g and weight 1.5. A single
  // section gets layer points for the two J2 materials but not for the elastic or Mohr-Coulomb
  // one, while a composite gets them even when the element's own material is elastic.
  const layer_case cases[] = {
      {"S4 J2 thickness 2", "S4", "J2", false, {{-g, 1.0, 1}, {g, 1.0, 1}}},
      {"S4R J2_JC thickness 2", "S4R", "J2_JC", false, {{-g, 1.0, 1}, {g, 1.0, 1}}},
      {"S4 elastic", "S4", "ELASTIC", false, {}},
      {"S4 Mohr-Coulomb", "S4", "MOHR_COULOMB", false, {}},
      {"S4 composite 1 + 3",
       "S4",
       "ELASTIC",
       true,
       {{-1.7886751345948129, 0.5, 2},
        {-1.2113248654051871, 0.5, 2},
        {-0.3660254037844386, 1.5, 3},
        {1.3660254037844386, 1.5, 3}}},
  };
  for (const layer_case& c : cases) {
    SCOPED_TRACE(c.name);
    make_model(4, 1, 3, 1);
    flat_quad(1);
    set_element(1, c.type, {1, 2, 3, 4}, 1, 1);
    set_material(1, 1.0, c.plastic);
    set_material(2, 1.0, "J2");
    set_material(3, 1.0, "ELASTIC");
    if (c.composite)
      set_composite(1, {{1.0, 2}, {3.0, 3}});
    else
      set_section(1, "SHELL", 2.0);
    ensure_ok();
    const kor::integration_point_state& ip = db.integration_point_state;
    const kor::shell_layer_point_state& sl = db.shell_layer_point_state;
    const int ngp = ip.elem_ngp(1);
    const int per_point = static_cast<int>(c.expected.size());
    EXPECT_EQ(db.n_shell_layer_gp, ngp * per_point);
    EXPECT_EQ(sl.shell_layer_stress.has_storage(), per_point > 0);
    EXPECT_TRUE(kor::element_state_is_available());
    for (int p = 1; p <= ngp; ++p) {
      EXPECT_EQ(ip.shell_layer_gp_count(p), per_point);
      // Layer points are stored point after point: with four per integration point, point 3 starts
      // at 9. A start of 0 means that there are none.
      EXPECT_EQ(ip.shell_layer_gp_start(p), per_point > 0 ? (p - 1) * per_point + 1 : 0);
      double weights = 0.0;
      for (int k = 0; k < per_point; ++k) {
        const int l = ip.shell_layer_gp_start(p) + k;
        EXPECT_NEAR(sl.shell_layer_z(l), c.expected[k].z, 1e-15);
        EXPECT_DOUBLE_EQ(sl.shell_layer_weight(l), c.expected[k].weight);
        EXPECT_EQ(sl.shell_layer_material(l), c.expected[k].material);
        weights += sl.shell_layer_weight(l);
      }
      // The two points of one layer integrate z^2 exactly: t^3 / 12.
      if (per_point == 2) {
        EXPECT_DOUBLE_EQ(weights, 2.0);
        const int l = ip.shell_layer_gp_start(p);
        const double i2 =
            sl.shell_layer_weight(l) * sl.shell_layer_z(l) * sl.shell_layer_z(l) +
            sl.shell_layer_weight(l + 1) * sl.shell_layer_z(l + 1) * sl.shell_layer_z(l + 1);
        EXPECT_NEAR(i2, 8.0 / 12.0, 1e-15);
      }
      if (per_point == 4) {
        EXPECT_DOUBLE_EQ(weights, 4.0);
      }
    }
  }
}

struct build_error_case {
  const char* name;
  // Makes its own model before damaging it, so the cases do not depend on their order.
  void (*spoil)();
  int code;
  const char* message;
};

// One S4 with a single-material J2 section of thickness 0.1.
void j2_shell() {
  // Two materials are allocated so that the composite cases can use index 2, while 3 and 7 lie
  // beyond the table.
  make_model(4, 1, 2, 1);
  flat_quad(1);
  set_element(1, "S4", {1, 2, 3, 4}, 1, 1);
  set_material(1, 1.0, "J2");
  set_material(2, 1.0, "ELASTIC");
  set_section(1, "SHELL", 0.1);
}

TEST_F(element_state, bad_models_fail_to_build_with_their_code_and_message) {
  const build_error_case cases[] = {
      {"type without points",
       [] {
         j2_shell();
         db.element_table.elem_type(1) = "B31";
       },
       2000, "unsupported element type in state allocation"},
      {"shell without section",
       [] {
         j2_shell();
         db.element_table.elem_sec(1) = 0;
       },
       1000, "shell element has invalid section index"},
      {"shell without material",
       [] {
         j2_shell();
         db.element_table.elem_mat(1) = 3;
       },
       1000, "shell element has invalid material index"},
      {"plastic shell of zero thickness",
       [] {
         j2_shell();
         db.section_table.section_thickness(1) = 0.0;
       },
       1000, "shell section thickness must be positive"},
      {"composite without layer table",
       [] {
         j2_shell();
         db.section_table.section_type(1) = "SHELL_COMPOSITE";
         // The section type alone says composite here; without the layer count there is no range
         // to read, and the build must notice this before it indexes the table.
         db.section_table.section_layer_count.release();
       },
       1000, "composite shell section layer table is missing"},
      {"composite range beyond the layers",
       [] {
         j2_shell();
         set_composite(1, {{0.1, 1}, {0.2, 2}});
         // Two layers starting at 2 would reach layer 3, one past the end of the table.
         db.section_table.section_layer_start(1) = 2;
       },
       1000, "composite shell section layer range is invalid"},
      {"composite layer of zero thickness",
       [] {
         j2_shell();
         set_composite(1, {{0.1, 1}, {0.0, 2}});
       },
       1000, "composite shell layer thickness must be positive"},
      {"composite layer without material",
       [] {
         j2_shell();
         set_composite(1, {{0.1, 1}, {0.2, 7}});
       },
       1000, "composite shell layer has invalid material index"},
      {"negative element count",
       [] {
         j2_shell();
         db.nelem = -1;
       },
       9000, "negative element count in state allocation"},
  };
  for (const build_error_case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    int ierr = 0;
    kor::element_state_ensure(ierr);
    EXPECT_EQ(ierr, c.code);
    EXPECT_EQ(last_message(), c.message);
    // The negative-count case leaves -1 in db, so the count is set again from the length of the
    // element table before anything else works on the model.
    db.nelem = db.element_table.elem_type.has_storage()
                   ? static_cast<int>(db.element_table.elem_type.size())
                   : 0;
  }
}

TEST_F(element_state, a_rejected_layer_stack_writes_none_of_its_points) {
  j2_shell();
  // The first layer is valid and the second is not. The stack has to be checked as a whole before
  // writing, or the first layer's points would already be filled when the error is found.
  set_composite(1, {{0.1, 1}, {0.0, 2}});
  int ierr = 0;
  kor::element_state_ensure(ierr);
  ASSERT_EQ(ierr, 1000);
  const kor::shell_layer_point_state& sl = db.shell_layer_point_state;
  ASSERT_TRUE(sl.shell_layer_z.has_storage());
  for (int l = 1; l <= db.n_shell_layer_gp; ++l) {
    EXPECT_EQ(sl.shell_layer_material(l), 0);
    EXPECT_EQ(sl.shell_layer_weight(l), 0.0);
  }
}

TEST_F(element_state, ensure_on_an_incomplete_map_fails_without_rebuilding) {
  j2_shell();
  ensure_ok();
  // With the map present but one array gone, a rebuild would wipe the values that the other arrays
  // still hold, so ensure reports 9000 and leaves everything as it is.
  db.integration_point_state.statev.release();
  EXPECT_FALSE(kor::element_state_is_available());
  int ierr = 0;
  kor::element_state_ensure(ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_message(), "element state map exists but arrays are incomplete");
  EXPECT_FALSE(db.integration_point_state.statev.has_storage());
}

TEST_F(element_state, reset_zeroes_values_and_keeps_the_layer_map) {
  j2_shell();
  ensure_ok();
  db.integration_point_state.stress(1, 1) = 2.0;
  db.integration_point_state.shell_resultant(8, 4) = 3.0;
  // The last entry of the array: four points with two layer points each give eight columns.
  db.shell_layer_point_state.shell_layer_statev(32, 8) = 1.0;
  db.shell_rotation_state.shell_rotation_committed(1, 2) = 0.5;
  const double z1 = db.shell_layer_point_state.shell_layer_z(1);
  int ierr = -1;
  kor::element_state_reset_values(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(db.integration_point_state.stress(1, 1), 0.0);
  EXPECT_EQ(db.integration_point_state.shell_resultant(8, 4), 0.0);
  EXPECT_EQ(db.shell_layer_point_state.shell_layer_statev(32, 8), 0.0);
  // Reset puts rotations back to the identity, so the first component returns to 1 and not to 0.
  EXPECT_EQ(db.shell_rotation_state.shell_rotation_committed(1, 2), 1.0);
  // Height and material describe the layer map, not the state; zeroing them would force a new
  // build before the next evaluation.
  EXPECT_EQ(db.shell_layer_point_state.shell_layer_z(1), z1);
  EXPECT_EQ(db.shell_layer_point_state.shell_layer_material(1), 1);
}

// ---- trial transaction --------------------------------------------------------

// A J2 S4 (4 points, 8 layer points) and a C3D8 (8 points) sharing no node,
// with rotational equations on the shell nodes.
void trial_model() {
  make_model(12, 2, 1, 1);
  flat_quad(1);
  // These eight nodes lie on one line, so the C3D8 has no volume. That does not matter here, as no
  // test on this model evaluates the element.
  for (int n = 5; n <= 12; ++n)
    set_node(n, n, 0, 1);
  set_element(1, "S4", {1, 2, 3, 4}, 1, 1);
  set_element(2, "C3D8", {5, 6, 7, 8, 9, 10, 11, 12}, 1, 1);
  set_material(1, 1.0, "J2");
  set_section(1, "SHELL", 0.1);
  // Beginning a trial looks up the rotational equations of the nodes, so they have to be numbered
  // before it.
  number_dofs();
  ensure_ok();
}

// Every value the transaction covers, as raw bits.
std::vector<unsigned char> state_bytes(bool with_rotations = true) {
  // Bytes and not doubles are compared, because NaN differs from itself and 0.0 equals -0.0 under
  // ==. The flag leaves out the rotations for the test in which a commit is expected to change
  // them.
  std::vector<unsigned char> out;
  auto add = [&out](const auto& a) {
    const auto* p = reinterpret_cast<const unsigned char*>(a.data());
    out.insert(out.end(), p, p + a.size() * sizeof(*a.data()));
  };
  const kor::integration_point_state& ip = db.integration_point_state;
  const kor::shell_layer_point_state& sl = db.shell_layer_point_state;
  add(ip.stress);
  add(ip.strain);
  add(ip.statev);
  add(ip.shell_resultant);
  add(sl.shell_layer_stress);
  add(sl.shell_layer_strain);
  add(sl.shell_layer_statev);
  add(db.element_table.elem_status);
  if (with_rotations) {
    add(db.shell_rotation_state.shell_rotation_committed);
    add(db.shell_rotation_state.shell_rotation_trial);
  }
  return out;
}

// Writes a distinct value into every covered array, as an evaluation would.
void scribble(double base) {
  // The indices fit trial_model, with 12 points and 8 layer points, and some of them are the last
  // column. A smaller model would be written out of range.
  kor::integration_point_state& ip = db.integration_point_state;
  kor::shell_layer_point_state& sl = db.shell_layer_point_state;
  ip.stress(1, 1) = base + 0.1;
  ip.strain(6, 12) = base + 0.2;
  ip.statev(32, 7) = base + 0.3;
  ip.shell_resultant(4, 2) = base + 0.4;
  sl.shell_layer_stress(2, 8) = base + 0.5;
  sl.shell_layer_strain(3, 1) = base + 0.6;
  sl.shell_layer_statev(4, 5) = base + 0.7;
  // Flipping the status makes it differ from the earlier value however often this function runs.
  db.element_table.elem_status(2) = db.element_table.elem_status(2) == 0 ? 1 : 0;
  db.shell_rotation_state.shell_rotation_trial(2, 3) = base + 0.8;
  // The committed rotations are changed as well, so that a restore which brings back only the
  // trial ones is noticed.
  db.shell_rotation_state.shell_rotation_committed(3, 4) = base + 0.9;
}

// Runs one transaction step and expects success; tests that expect an error call the function
// directly and look at ierr.
void call(void (*op)(int&)) {
  int ierr = -1;
  op(ierr);
  ASSERT_EQ(ierr, 0) << last_message();
}

TEST_F(element_state, checksum_weights_each_array_by_its_position) {
  trial_model();
  EXPECT_EQ(kor::element_state_checksum(), 0.0);
  kor::integration_point_state& ip = db.integration_point_state;
  kor::shell_layer_point_state& sl = db.shell_layer_point_state;
  // One cell in each array, in the order of their weights: a lone -1 in stress gives 1, in strain
  // 2, and so on up to 7 for the layer state variables. The element status has weight 8.
  double* cells[] = {&ip.stress(2, 3),
                     &ip.strain(6, 12),
                     &ip.statev(32, 1),
                     &ip.shell_resultant(8, 4),
                     &sl.shell_layer_stress(1, 8),
                     &sl.shell_layer_strain(4, 2),
                     &sl.shell_layer_statev(9, 3)};
  for (int k = 0; k < 7; ++k) {
    *cells[k] = -1.0; // absolute values are summed
    EXPECT_EQ(kor::element_state_checksum(), k + 1.0) << "array " << k + 1;
    *cells[k] = 0.0;
  }
  db.element_table.elem_status(1) = 1;
  EXPECT_EQ(kor::element_state_checksum(), 8.0);
  // Rotations are not part of it.
  db.shell_rotation_state.shell_rotation_committed(2, 2) = 5.0;
  EXPECT_EQ(kor::element_state_checksum(), 8.0);
}

TEST_F(element_state, restore_puts_the_begin_values_back_bit_for_bit_and_stays_open) {
  trial_model();
  // Gives the snapshot nonzero contents, so a restore that merely zeroes the arrays would not
  // pass.
  scribble(10.0);
  call(kor::element_state_commit_trial); // no trial open: nothing recorded
  kor::nl_lifecycle_reset();
  call(kor::element_state_begin_trial);
  const std::vector<unsigned char> begin = state_bytes();
  scribble(20.0);
  // The NaN must be overwritten like any other value; an undo that subtracts the change would
  // leave it in place.
  db.integration_point_state.statev(1, 1) = std::nan("");
  ASSERT_NE(state_bytes(), begin);
  call(kor::element_state_restore_trial);
  EXPECT_EQ(state_bytes(), begin);
  EXPECT_TRUE(kor::element_state_trial_is_open());
  // Restoring does not use up the snapshot, so one trial can be retried several times from the
  // same begin state.
  scribble(30.0);
  call(kor::element_state_restore_trial);
  EXPECT_EQ(state_bytes(), begin);
  const audits a = read_audits();
  EXPECT_EQ(a.begin, 1);
  EXPECT_EQ(a.commit, 0);
  // A restore is not counted as a rollback; the status stays at the begin, and only an abort asks
  // for one.
  EXPECT_EQ(a.requested, 0);
  EXPECT_EQ(a.status, kor::nlc_audit_begin_trial);
}

TEST_F(element_state, abort_restores_every_value_and_records_rollback_ok) {
  trial_model();
  // The large begin values would show rounding if the old state were computed back instead of
  // copied.
  scribble(1.0e6);
  call(kor::element_state_begin_trial);
  const std::vector<unsigned char> begin = state_bytes();
  scribble(-3.0);
  call(kor::element_state_abort_trial);
  EXPECT_EQ(state_bytes(), begin);
  EXPECT_FALSE(kor::element_state_trial_is_open());
  EXPECT_FALSE(kor::shell_rotation_trial_is_open());
  const audits a = read_audits();
  EXPECT_EQ(a.begin, 1);
  EXPECT_EQ(a.requested, 1);
  EXPECT_EQ(a.ok, 1);
  EXPECT_EQ(a.failed, 0);
  EXPECT_EQ(a.commit, 0);
  EXPECT_EQ(a.status, kor::nlc_audit_rollback_ok);
  // Closed: a later restore changes nothing.
  scribble(5.0);
  // Once the trial is closed its snapshot must no longer be applied, or a late restore would wipe
  // newer values.
  const std::vector<unsigned char> later = state_bytes();
  call(kor::element_state_restore_trial);
  EXPECT_EQ(state_bytes(), later);
}

TEST_F(element_state, commit_keeps_the_trial_values_and_takes_the_trial_rotations) {
  trial_model();
  call(kor::element_state_begin_trial);
  scribble(2.0);
  const double trial_w = 0.125;
  db.shell_rotation_state.shell_rotation_trial(1, 2) = trial_w;
  // Keeps a copy of the trial rotations, because commit has to place this whole array in the
  // committed one, including over the value that scribble wrote there directly.
  const std::vector<unsigned char> changed_trial = [] {
    std::vector<unsigned char> v;
    const auto& q = db.shell_rotation_state.shell_rotation_trial;
    const auto* p = reinterpret_cast<const unsigned char*>(q.data());
    v.assign(p, p + q.size() * sizeof(double));
    return v;
  }();
  call(kor::element_state_commit_trial);
  EXPECT_EQ(db.integration_point_state.stress(1, 1), 2.1);
  EXPECT_EQ(db.shell_layer_point_state.shell_layer_statev(4, 5), 2.7);
  EXPECT_EQ(db.element_table.elem_status(2), 1);
  EXPECT_EQ(std::memcmp(db.shell_rotation_state.shell_rotation_committed.data(),
                        changed_trial.data(), changed_trial.size()),
            0);
  EXPECT_EQ(db.shell_rotation_state.shell_rotation_committed(1, 2), trial_w);
  const audits a = read_audits();
  EXPECT_EQ(a.begin, 1);
  EXPECT_EQ(a.commit, 1);
  EXPECT_EQ(a.status, kor::nlc_audit_commit_ok);
  const std::vector<unsigned char> committed = state_bytes();
  // With the trial closed, restore changes nothing and a second commit is not counted.
  call(kor::element_state_restore_trial);
  EXPECT_EQ(state_bytes(), committed);
  call(kor::element_state_commit_trial);
  EXPECT_EQ(read_audits().commit, 1);
}

TEST_F(element_state, begin_on_an_open_trial_commits_it_first) {
  trial_model();
  call(kor::element_state_begin_trial);
  scribble(4.0);
  const std::vector<unsigned char> between = state_bytes(false);
  call(kor::element_state_begin_trial);
  // Compared without rotations, since the implied commit copies the trial rotations over the
  // committed ones.
  EXPECT_EQ(state_bytes(false), between);
  // The first trial's rotations were committed: committed = trial = 4.8.
  EXPECT_EQ(db.shell_rotation_state.shell_rotation_committed(2, 3), 4.8);
  // scribble had put 4.9 here; the commit replaces it by the trial value of this cell, which was
  // still 0.
  EXPECT_EQ(db.shell_rotation_state.shell_rotation_committed(3, 4), 0.0);
  const std::vector<unsigned char> second_begin = state_bytes();
  audits a = read_audits();
  EXPECT_EQ(a.begin, 2);
  EXPECT_EQ(a.commit, 1);
  EXPECT_EQ(a.status, kor::nlc_audit_begin_trial);
  // The new snapshot is the state between the begins.
  scribble(9.0);
  // Goes back to the second begin and not to the first, whose changes are committed by now.
  call(kor::element_state_abort_trial);
  EXPECT_EQ(state_bytes(), second_begin);
  a = read_audits();
  EXPECT_EQ(a.ok, 1);
  EXPECT_EQ(a.commit, 1);
}

// Friction advances only with a converged increment: the history slots and
// the friction run totals follow the trial like the point state.
TEST_F(element_state, the_trial_covers_the_friction_history_and_its_run_totals) {
  trial_model();
  int ierr = -1;
  // The friction history and totals need a contact pair, which trial_model does not allocate.
  kor::database_allocate_contact_pair(1, ierr);
  ASSERT_EQ(ierr, 0);
  const kor::contact_history_data& h = kor::contact_history();
  kor::contact_pair_state& ps = db.contact_pair_state;
  // Stores one friction point and adds the same slip and work to the pair and run totals. A new
  // melem takes a new slot, while a known one is updated in place.
  const auto commit_point = [&](int melem, double force, double slip) {
    const double t[3] = {force, 0.0, 0.0};
    int e = -1;
    kor::contact_history_store(1, 2, 1, melem, 3, 1, t, slip, 2.0 * slip, true, e);
    ASSERT_EQ(e, 0);
    ps.contact_pair_slip(1) += slip;
    ps.contact_pair_fric_work_total(1) += 2.0 * slip;
    db.contact_totals.contact_friction_work_total += 2.0 * slip;
  };
  const auto values = [&] {
    std::vector<double> v{double(h.hist_count), ps.contact_pair_slip(1),
                          ps.contact_pair_fric_work_total(1),
                          db.contact_totals.contact_friction_work_total};
    for (int s = 1; s <= h.hist_count; ++s)
      v.insert(v.end(), {h.hist_tangent(1, s), h.hist_slip(s), h.hist_work_total(s),
                         double(h.hist_status(s))});
    return v;
  };
  ASSERT_NO_FATAL_FAILURE(commit_point(7, 1.0, 0.5)); // outside a trial: final
  // One pass covers both kinds of change: melem 7 updates the existing slot and melem 8 adds one.
  // The restore pass leaves its trial open, so the begin of the abort pass commits it first; this
  // changes nothing, as the values are already back.
  for (void (*close)(int&) : {kor::element_state_restore_trial, kor::element_state_abort_trial}) {
    call(kor::element_state_begin_trial);
    const std::vector<double> begin = values();
    ASSERT_NO_FATAL_FAILURE(commit_point(7, -4.0, 0.25));
    ASSERT_NO_FATAL_FAILURE(commit_point(8, 2.0, 0.125));
    ASSERT_NE(values(), begin);
    call(close);
    EXPECT_EQ(values(), begin);
    double t[3];
    // The slot added for melem 8 must not be found any more, not just be left out of the count.
    kor::contact_history_sum(1, 2, 1, 8, 3, t);
    EXPECT_EQ(t[0], 0.0);
  }
  EXPECT_FALSE(kor::contact_history_trial_is_open());
  call(kor::element_state_begin_trial);
  ASSERT_NO_FATAL_FAILURE(commit_point(8, 2.0, 0.125));
  const std::vector<double> trial_end = values();
  call(kor::element_state_commit_trial);
  EXPECT_FALSE(kor::contact_history_trial_is_open());
  EXPECT_EQ(values(), trial_end);
  EXPECT_EQ(h.hist_count, 2);
  // 0.5 from the point stored before the trials plus 0.125 from the committed one; the rolled-back
  // slips leave no trace.
  EXPECT_EQ(ps.contact_pair_slip(1), 0.625);
}

TEST_F(element_state, closed_trial_operations_record_nothing_except_abort) {
  trial_model();
  call(kor::element_state_restore_trial);
  call(kor::element_state_commit_trial);
  audits a = read_audits();
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.begin + a.requested + a.ok + a.failed + a.commit, 0);

  // Abort on a closed trial compares with the stored 0, tolerance 100 x 2^-52.
  const struct {
    double value;
    int audit;
  } cases[] = {{0.0, kor::nlc_audit_rollback_ok},
               {2.0e-14, kor::nlc_audit_rollback_ok},
               {3.0e-14, kor::nlc_audit_rollback_failed},
               {1.0, kor::nlc_audit_rollback_failed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    kor::nl_lifecycle_reset();
    // Stress has weight 1 in the checksum, so the checksum equals this value. The limit is about
    // 2.22e-14, which puts 2.0e-14 inside and 3.0e-14 outside.
    db.integration_point_state.stress(1, 1) = c.value;
    const std::vector<unsigned char> before = state_bytes();
    // Even when the comparison fails, ierr stays 0 and no value changes on a closed trial; the
    // result shows up only in the audit.
    call(kor::element_state_abort_trial);
    EXPECT_EQ(state_bytes(), before);
    a = read_audits();
    EXPECT_EQ(a.requested, 1);
    EXPECT_EQ(a.status, c.audit);
    EXPECT_EQ(a.ok + a.failed, 1);
    EXPECT_EQ(a.commit, 0);
  }
}

TEST_F(element_state, model_without_layer_points_has_no_layer_backup) {
  make_model(8, 1, 1, 1);
  set_element(1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8}, 1, 1);
  number_dofs();
  // No ensure comes before this: after begin the point arrays exist, and the missing layer arrays
  // must not count as an error.
  call(kor::element_state_begin_trial);
  const std::vector<unsigned char> begin = state_bytes();
  db.integration_point_state.statev(5, 8) = 0.5;
  call(kor::element_state_abort_trial);
  EXPECT_EQ(state_bytes(), begin);
  EXPECT_EQ(read_audits().ok, 1);
}

TEST_F(element_state, begin_fails_cleanly_when_a_rotation_equation_is_beyond_u) {
  trial_model();
  // Gives node 2 a rotational equation past the last one, so its entry in u cannot be read.
  db.dof_table.dof_id(5, 2) = db.ndof + 7;
  int ierr = 0;
  kor::element_state_begin_trial(ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_message(), "failed to begin shell rotation trial");
  // Both the element and the rotation trial have to stay closed after the failure. A half-open one
  // would make the next begin commit a state that was never fully saved.
  EXPECT_FALSE(kor::element_state_trial_is_open());
  EXPECT_FALSE(kor::shell_rotation_trial_is_open());
  const audits a = read_audits();
  EXPECT_EQ(a.begin + a.commit, 0);
}

TEST_F(element_state, begin_without_element_status_fails) {
  trial_model();
  db.element_table.elem_status.release();
  int ierr = 0;
  kor::element_state_begin_trial(ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(last_message(), "element status array is not allocated");
  EXPECT_FALSE(kor::element_state_trial_is_open());
}

// A new model under an open trial, without closing it as make_model does.
void swap_model(int nnode, int nelem) {
  int ierr = -1;
  // Allocating directly changes the array sizes while the open trial still holds the backup of the
  // old model, which is what the size checks have to detect.
  kor::database_allocate_model(nnode, nelem, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  set_material(1, 1.0, "J2");
  set_section(1, "SHELL", 0.1);
}

TEST_F(element_state, failed_restore_keeps_the_trial_open_and_abort_records_rollback_failed) {
  struct restore_error_case {
    const char* name;
    void (*spoil)();
    const char* message;
  };
  const restore_error_case cases[] = {
      {"fewer elements",
       [] {
         // One element against two in the backup. The points are not built here, so the status
         // size must be checked before the point arrays.
         swap_model(4, 1);
         flat_quad(1);
         set_element(1, "S4", {1, 2, 3, 4}, 1, 1);
       },
       "trial status backup size mismatch"},
      {"fewer points",
       [] {
         swap_model(8, 2);
         flat_quad(1);
         set_element(1, "S4", {1, 2, 3, 4}, 1, 1);
         // The element count stays at two so that the status check passes; the points drop from 12
         // to 4 + 1 = 5.
         set_element(2, "C3D4", {5, 6, 7, 8}, 1, 1);
         ensure_ok();
       },
       "trial state backup size mismatch"},
      {"more layer points",
       [] {
         swap_model(12, 2);
         flat_quad(1);
         set_element(1, "S4", {1, 2, 3, 4}, 1, 1);
         set_element(2, "C3D8", {5, 6, 7, 8, 9, 10, 11, 12}, 1, 1);
         set_composite(1, {{0.1, 1}, {0.1, 1}});
         ensure_ok();
         // Points still match the backup and layer points do not: 4 points with 2 layers of 2 give
         // 16 instead of 8. Without this the case might stop at an earlier check.
         ASSERT_EQ(db.ngauss_total, 12);
         ASSERT_EQ(db.n_shell_layer_gp, 16);
       },
       "shell layer trial state backup size mismatch"},
      {"status released", [] { db.element_table.elem_status.release(); },
       "cannot restore trial status without elem_status"},
      {"points released", [] { db.integration_point_state.strain.release(); },
       "cannot restore incomplete trial state arrays"},
      {"layer points released", [] { db.shell_layer_point_state.shell_layer_statev.release(); },
       "cannot restore incomplete shell layer trial state"},
  };
  for (const restore_error_case& c : cases) {
    SCOPED_TRACE(c.name);
    // make_model, called in here, closes the trial that the case before left open.
    trial_model();
    call(kor::element_state_begin_trial);
    c.spoil();
    int ierr = 0;
    kor::element_state_restore_trial(ierr);
    EXPECT_EQ(ierr, 9000);
    EXPECT_EQ(last_message(), c.message);
    EXPECT_TRUE(kor::element_state_trial_is_open());
    // Clears the begin record, so the counters below come from the abort alone.
    kor::nl_lifecycle_reset();
    ierr = 0;
    kor::element_state_abort_trial(ierr);
    EXPECT_EQ(ierr, 9000);
    // A failed abort reports the error and does not close the trial, so the snapshot is not given
    // up while the old values are still not back.
    EXPECT_TRUE(kor::element_state_trial_is_open());
    const audits a = read_audits();
    EXPECT_EQ(a.requested, 1);
    EXPECT_EQ(a.failed, 1);
    EXPECT_EQ(a.ok, 0);
    EXPECT_EQ(a.status, kor::nlc_audit_rollback_failed);
  }
}

} // namespace
