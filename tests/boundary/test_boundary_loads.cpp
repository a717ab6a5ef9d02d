// Prescribed load vector: concentrated loads, follower pressure on shells and
// gravity on solids, checked against totals of mechanics (pressure x area
// along the normal, density x volume x acceleration) and their nodal shares.
#include <cmath>

#include "boundary_model.hpp"

namespace {

using namespace kor_test;

// Natural node positions of the element library (r, s, t).
const std::vector<std::array<double, 3>> hex20_nat = {
    {-1, -1, -1}, {1, -1, -1}, {1, 1, -1},  {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1},
    {-1, 1, 1},   {0, -1, -1}, {1, 0, -1},  {0, 1, -1},  {-1, 0, -1}, {0, -1, 1}, {1, 0, 1},
    {0, 1, 1},    {-1, 0, 1},  {-1, -1, 0}, {1, -1, 0},  {1, 1, 0},   {-1, 1, 0}};
// Corners come first, then the middles of edges 1-2, 2-3, 1-3, 1-4, 2-4 and 3-4, so the first four
// entries also serve C3D4.
const std::vector<std::array<double, 3>> tet10_nat = {
    {0, 0, 0},   {1, 0, 0},  {0, 1, 0},  {0, 0, 1},   {.5, 0, 0},
    {.5, .5, 0}, {0, .5, 0}, {0, 0, .5}, {.5, 0, .5}, {0, .5, .5}};
// The corners run counter-clockwise seen from +z, which makes +z the normal of an element built
// from them. The mid-side nodes follow in the same sense, starting at side 1-2.
const std::vector<std::array<double, 3>> quad8_nat = {
    {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
// Three corners, then the middles of sides 1-2, 2-3 and 1-3; S3 uses the corners alone.
const std::vector<std::array<double, 3>> tri6_nat = {{0, 0, 0},  {1, 0, 0},   {0, 1, 0},
                                                     {.5, 0, 0}, {.5, .5, 0}, {0, .5, 0}};

// One element of the given type; node positions x = offset + scale * natural.
bmodel single_element(const std::string& type, double scale, double offset) {
  // A type not listed below leaves nn at 0, so the table is not read and the element gets no
  // nodes.
  const std::vector<std::array<double, 3>>* nat = nullptr;
  int nn = 0;
  if (type == "C3D8" || type == "C3D8R") nat = &hex20_nat, nn = 8;
  if (type == "C3D20") nat = &hex20_nat, nn = 20;
  if (type == "C3D4") nat = &tet10_nat, nn = 4;
  if (type == "C3D10") nat = &tet10_nat, nn = 10;
  if (type == "S4" || type == "S4R") nat = &quad8_nat, nn = 4;
  if (type == "S8") nat = &quad8_nat, nn = 8;
  if (type == "S3") nat = &tri6_nat, nn = 3;
  if (type == "S6") nat = &tri6_nat, nn = 6;
  bmodel m;
  belem e{7, type, {}};
  for (int a = 0; a < nn; ++a) {
    const auto& p = (*nat)[a];
    // Shells stay in the plane z = 0 whatever the offset, so their area vector has a z part alone.
    const double z = type[0] == 'S' ? 0.0 : offset + scale * p[2];
    // Ids start at 100 while the connectivity holds rows starting at 1, so code that mixes up the
    // two fails. The element likewise has id 7 in row 1.
    m.nodes.push_back({100 + a, offset + scale * p[0], offset + scale * p[1], z});
    e.conn.push_back(a + 1);
  }
  m.elems = {e};
  m.elsets = {{"EALL", {7}}};
  // Room for one distributed load is the default; a test that wants none must set this back to 0
  // before build().
  m.ndload = 1;
  return m;
}

// Writes row i of the table that build() has sized, so it must come after build() and i must lie
// within ndload. dir counts from 0, the table's components from 1.
void set_dload(int i, const std::string& target, const std::string& label, double value,
               std::array<double, 3> dir = {0, 0, 0}, int amp = 0) {
  auto& dt = kor::db.distributed_load_table;
  dt.dload_target(i) = target;
  dt.dload_label(i) = label;
  dt.dload_value(i) = value;
  for (int k = 1; k <= 3; ++k)
    dt.dload_direction(k, i) = dir[k - 1];
  dt.dload_amp(i) = amp;
}

void set_cload(int i, const std::string& target, int dof, double value, int amp) {
  auto& ct = kor::db.concentrated_load_table;
  ct.cload_target(i) = target;
  ct.cload_dof(i) = dof;
  ct.cload_value(i) = value;
  ct.cload_amp(i) = amp;
}

// Runs one load pass and compares its code. On a mismatch the ASSERT leaves this helper and not
// the test, so later checks still run.
void apply_loads(double time, int expected_ierr = 0) {
  int ierr = 0;
  kor::boundary_apply_prescribed_loads(time, ierr);
  ASSERT_EQ(ierr, expected_ierr) << last_error_message();
}

class boundary_loads : public boundary_fixture {};

// ---- Concentrated loads --------------------------------------------------------------

TEST_F(boundary_loads, cload_gives_whole_value_to_every_set_node_and_items_add_up) {
  bmodel m = single_element("C3D4", 1.0, 0.0);
  // Ids 100 to 102 are rows 1 to 3, the rows the fext_at() checks below use; id 103 is row 4.
  m.nsets = {{"TIP", {100, 101, 102}}};
  m.amps = {{{0.0, 0.0}, {1.0, 2.0}}}; // 1.0 at t = 0.5
  m.ncload = 4;
  m.ndload = 0;
  build(m);
  set_cload(1, "TIP", 2, 3.0, 0);
  set_cload(2, "101", 2, 1.0, 1);
  set_cload(3, "103", 5, 9.0, 0); // a moment on a node without rotations: dropped
  set_cload(4, "103", 1, 4.0, 1);
  kor::control.load_factor = 0.25;
  kor::control.nonlinear_continuation_method = kor::nlc_arc_disp; // loads keep the load factor
  // The old 7.0 must vanish: this pass rebuilds the vector, unlike the constraint passes, which
  // add to it.
  kor::db.global_vectors.fext.fill(7.0);
  apply_loads(0.5);
  // Item 1 gives 3 * 0.25 = 0.75 at each node of the set, not split among them. Item 2 adds 1 *
  // 1.0 * 0.25 on row 2, and item 4 gives 4 * 1.0 * 0.25 = 1 on row 4.
  EXPECT_DOUBLE_EQ(fext_at(2, 1), 0.75);
  EXPECT_DOUBLE_EQ(fext_at(2, 2), 0.75 + 0.25);
  EXPECT_DOUBLE_EQ(fext_at(2, 3), 0.75);
  EXPECT_DOUBLE_EQ(fext_at(1, 4), 1.0);
  EXPECT_DOUBLE_EQ(total_force(1) + total_force(2) + total_force(3), 2.25 + 0.25 + 1.0);
  EXPECT_EQ(kor::boundary_last_load_time(), 0.5);

  // Component 7 is an error, while component 5, valid but absent on this node, was dropped
  // silently above.
  set_cload(3, "103", 7, 9.0, 0);
  apply_loads(1.0, kor::kor_err_input);
  EXPECT_EQ(last_error_message(), "nodal load dof is outside 1..6");
  set_cload(3, "NOPE", 1, 9.0, 0);
  apply_loads(1.0, kor::kor_err_input);
  EXPECT_EQ(last_error_message(), "CLOAD references unknown node set");
}

// Each item's target is resolved once and kept; a kept answer still follows
// the tables when they change after it was made.
TEST_F(boundary_loads, kept_target_resolutions_follow_changed_tables) {
  bmodel m = single_element("C3D4", 1.0, 0.0);
  m.nsets = {{"A", {100}}, {"B", {101, 102}}};
  m.elsets = {{"EALL", {7}}, {"NONE", {}}};
  m.density = 1.0;
  m.ncload = 1;
  build(m);
  auto& st = kor::db.set_table;
  set_cload(1, "A", 1, 1.0, 0);
  // With density 1 and volume 1/6, an acceleration of 6 makes the weight exactly 1.
  set_dload(1, "EALL", "GRAV", 6.0, {0, 0, -1});
  apply_loads(0.0);
  EXPECT_DOUBLE_EQ(fext_at(1, 1), 1.0);
  EXPECT_NEAR(total_force(3), -1.0, 1e-12);

  // Set names swapped: "A" is now the second row, "EALL" the empty set.
  st.nset_name(1) = "B";
  st.nset_name(2) = "A";
  st.elset_name(1) = "NONE";
  st.elset_name(2) = "EALL";
  // The target texts have not changed, so a resolution kept by text alone would still load the old
  // rows. "A" now means rows 2 and 3, one unit each, and "EALL" has no members, which is no error.
  apply_loads(0.0);
  EXPECT_DOUBLE_EQ(fext_at(1, 1), 0.0);
  EXPECT_DOUBLE_EQ(fext_at(1, 2) + fext_at(1, 3), 2.0);
  EXPECT_DOUBLE_EQ(total_force(3), 0.0);

  // A new target text; then its node's id moved to another row.
  set_cload(1, "101", 1, 1.0, 0);
  set_dload(1, "7", "GRAV", 6.0, {0, 0, -1});
  apply_loads(0.0);
  EXPECT_DOUBLE_EQ(fext_at(1, 2), 1.0);
  EXPECT_NEAR(total_force(3), -1.0, 1e-12);
  // Id 101 moves from row 2 to row 4 by writing the id column directly, with no indexing call
  // before the next pass.
  kor::db.node_table.node_id_ext(2) = 201;
  kor::db.node_table.node_id_ext(4) = 101;
  apply_loads(0.0);
  EXPECT_DOUBLE_EQ(fext_at(1, 2), 0.0);
  EXPECT_DOUBLE_EQ(fext_at(1, 4), 1.0);

  // Names and ids gone: the messages of a first resolution.
  kor::db.element_table.elem_id_ext(1) = 8;
  // The concentrated load on 101 still resolves to row 4, so the error comes from element id 7,
  // which no row carries now.
  apply_loads(0.0, kor::kor_err_input);
  EXPECT_EQ(last_error_message(), "DLOAD references unknown element");
  set_cload(1, "A", 1, 1.0, 0);
  st.nset_name(2) = "C";
  // Element 7 is still unknown as well, yet the message expected is that of the concentrated load.
  apply_loads(0.0, kor::kor_err_input);
  EXPECT_EQ(last_error_message(), "CLOAD references unknown node set");
}

TEST_F(boundary_loads, pass_without_items_clears_fext_and_remembers_time) {
  bmodel m = single_element("C3D4", 1.0, 0.0);
  m.ndload = 0;
  build(m);
  kor::db.global_vectors.fext.fill(5.0);
  apply_loads(2.5);
  for (double f : kor::db.global_vectors.fext)
    EXPECT_EQ(f, 0.0);
  EXPECT_EQ(kor::boundary_last_load_time(), 2.5);
  kor::db.global_vectors.fext.release();
  // A pass that fails must not move the remembered time, so 2.5 has to survive the attempt at 4.0.
  apply_loads(4.0, kor::kor_err_internal);
  EXPECT_EQ(last_error_message(), "external force vector is not allocated");
  EXPECT_EQ(kor::boundary_last_load_time(), 2.5);
}

// ---- Shell pressure ------------------------------------------------------------------

TEST_F(boundary_loads, pressure_totals_minus_pressure_times_area_along_normal) {
  struct row {
    const char* type;
    double area; // side 2 square or legs 2 triangle
  };
  const row rows[] = {{"S3", 2.0}, {"S4", 4.0}, {"S4R", 4.0}, {"S6", 2.0}, {"S8", 4.0}};
  for (const auto& r : rows) {
    // The second character of the type tells triangles from quadrilaterals. Triangles have natural
    // legs of 1 and need scale 2; quadrilaterals span -1 to 1 and need scale 1 and offset 1 to
    // reach from 0 to 2.
    build(single_element(r.type, r.type[1] == '3' || r.type[1] == '6' ? 2.0 : 1.0,
                         r.type[1] == '3' || r.type[1] == '6' ? 0.0 : 1.0));
    set_dload(1, "7", "P", 1.5);
    apply_loads(0.0);
    // Positive pressure pushes against the normal, here +z. For S4 that is -1.5 * 4 = -6.
    EXPECT_NEAR(total_force(3), -1.5 * r.area, 1e-12) << r.type;
    EXPECT_NEAR(total_force(1), 0.0, 1e-12) << r.type;
    EXPECT_NEAR(total_force(2), 0.0, 1e-12) << r.type;
  }
}

TEST_F(boundary_loads, pressure_on_flat_s4_gives_equal_corner_shares_and_reverses_with_node_order) {
  for (const char* type : {"S4", "S4R"}) {
    build(single_element(type, 1.0, 1.0)); // square (0,0)-(2,2) counter-clockwise from +z
    set_dload(1, "EALL", "P", 1.0);
    apply_loads(0.0);
    for (int n = 1; n <= 4; ++n) {
      EXPECT_NEAR(fext_at(3, n), -1.0, 1e-14) << type;
      EXPECT_NEAR(fext_at(1, n), 0.0, 1e-14) << type;
      EXPECT_NEAR(fext_at(2, n), 0.0, 1e-14) << type;
    }
    auto& conn = kor::db.element_table.elem_conn;
    // Swapping corners 2 and 4 turns the node order clockwise, so the normal becomes -z and the
    // same pressure pushes towards +z.
    std::swap(conn(2, 1), conn(4, 1));
    apply_loads(0.0);
    for (int n = 1; n <= 4; ++n)
      EXPECT_NEAR(fext_at(3, n), 1.0, 1e-14) << type;
  }
}

TEST_F(boundary_loads, pressure_follows_current_geometry) {
  build(single_element("S4", 1.0, 1.0));
  set_dload(1, "7", "P", 1.0);
  auto& u = kor::db.global_vectors.u;
  const auto& x0 = kor::db.node_table.coord0;
  // Rigid rotation by 90 degrees about x: (x, y, 0) -> (x, 0, y), normal +z -> -y.
  for (int n = 1; n <= 4; ++n) {
    // Displacements are the current position minus the reference one: y goes to 0 by -y, and z
    // goes from 0 to y.
    u(eq(2, n)) = -x0(2, n);
    u(eq(3, n)) = x0(2, n);
  }
  apply_loads(0.0);
  // The normal is now -y, so the push is along +y with the unchanged area of 4.
  EXPECT_NEAR(total_force(2), 4.0, 1e-12);
  EXPECT_NEAR(total_force(3), 0.0, 1e-12);
  for (int n = 1; n <= 4; ++n)
    EXPECT_NEAR(fext_at(2, n), 1.0, 1e-12);
  // Stretching by 2 in x doubles the loaded area.
  u.fill(0.0);
  for (int n = 1; n <= 4; ++n)
    u(eq(1, n)) = x0(1, n);
  // u = x doubles the x coordinates, so the square becomes 4 by 2 and the force is -8; the
  // reference area would give -4.
  apply_loads(0.0);
  EXPECT_NEAR(total_force(3), -8.0, 1e-12);
}

TEST_F(boundary_loads, pressure_scales_with_amplitude_and_load_factor) {
  bmodel m = single_element("S4", 1.0, 1.0);
  m.amps = {{{0.0, 0.0}, {1.0, 1.0}}};
  build(m);
  set_dload(1, "7", "P", 2.0, {0, 0, 0}, 1);
  kor::control.load_factor = 0.5;
  apply_loads(0.25);
  // The amplitude at 0.25 is 0.25, so the force is -(2 * 0.25 * 0.5) * 4 = -1.
  EXPECT_NEAR(total_force(3), -2.0 * 0.25 * 0.5 * 4.0, 1e-12);
}

TEST_F(boundary_loads, pressure_failures_and_skips) {
  struct row {
    const char* type;
    const char* label;
    int status; // elem_status
    int code;
    const char* message;
  };
  // Labels must match exactly, in case and in length. The last row has a nonzero element status,
  // which skips the element without an error.
  const row rows[] = {
      {"C3D8", "P", 0, kor::kor_err_input, "DLOAD P is implemented for shell elements only"},
      {"S4", "p", 0, kor::kor_err_input, "unsupported DLOAD label"},
      {"S4", "PRES", 0, kor::kor_err_input, "unsupported DLOAD label"},
      {"S4", "P", 1, 0, ""},
  };
  for (const auto& r : rows) {
    build(single_element(r.type, 1.0, 1.0));
    kor::db.element_table.elem_status(1) = r.status;
    set_dload(1, "EALL", r.label, 1.0);
    apply_loads(0.0, r.code);
    if (r.code != 0) {
      EXPECT_EQ(last_error_message(), r.message) << r.type << r.label;
    }
    EXPECT_EQ(total_force(3), 0.0);
  }
  build(single_element("S4", 1.0, 1.0));
  set_dload(1, "8", "P", 1.0);
  apply_loads(0.0, kor::kor_err_input);
  EXPECT_EQ(last_error_message(), "DLOAD references unknown element");
  // A collapsed element has no normal.
  for (int n = 1; n <= 4; ++n)
    kor::db.node_table.coord0(2, n) = 0.0;
  // The target goes back to a known element, or the unknown-element error would hide the one
  // wanted. With y = 0 at all corners the surface is a line and its Jacobian is zero.
  set_dload(1, "7", "P", 1.0);
  apply_loads(0.0, kor::kor_err_mesh);
  EXPECT_EQ(last_error_message(), "shell pressure surface has non-positive Jacobian");
}

TEST_F(boundary_loads, four_node_face_normal_and_area) {
  build(single_element("S4", 0.5, 0.5)); // unit square (0,0)-(1,1)
  std::array<double, 3> n{};
  double area = 0.0;
  int ierr = 0;
  kor::shell4_normal_area(1, n, area, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_DOUBLE_EQ(area, 1.0);
  EXPECT_DOUBLE_EQ(n[0], 0.0);
  EXPECT_DOUBLE_EQ(n[1], 0.0);
  EXPECT_DOUBLE_EQ(n[2], 1.0);
  // Lifted into z = y by the displacements: area sqrt(2), normal (0, -1, 1)/sqrt(2).
  for (int k = 1; k <= 4; ++k)
    kor::db.global_vectors.u(eq(3, k)) = kor::db.node_table.coord0(2, k);
  kor::shell4_normal_area(1, n, area, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_NEAR(area, std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(n[1], -1.0 / std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(n[2], 1.0 / std::sqrt(2.0), 1e-14);
  // The lift is removed first, so that moving node 3 onto node 1 in the reference coordinates
  // makes their current positions coincide too.
  kor::db.global_vectors.u.fill(0.0);
  kor::db.node_table.coord0(1, 3) = 0.0; // node 3 onto the 1-... line: triangle (1,2,3)
  kor::db.node_table.coord0(2, 3) = 0.0; // collapses onto node 1
  kor::shell4_normal_area(1, n, area, ierr);
  EXPECT_EQ(ierr, kor::kor_err_mesh);
  EXPECT_EQ(last_error_message(), "pressure face has zero area triangle");
}

// ---- Gravity -------------------------------------------------------------------------

TEST_F(boundary_loads, gravity_totals_density_times_volume_times_acceleration) {
  struct row {
    const char* type;
    double volume;
  };
  const row rows[] = {
      {"C3D4", 1.0 / 6.0}, {"C3D10", 1.0 / 6.0}, {"C3D8", 1.0}, {"C3D8R", 1.0}, {"C3D20", 1.0}};
  for (const auto& r : rows) {
    // The fourth character is '8' for C3D8 and C3D8R and '2' for C3D20. Those are mapped from
    // -1..1 to the unit cube; tetrahedra keep their natural shape of volume 1/6.
    const bool hex = r.type[3] == '8' || r.type[3] == '2';
    bmodel m = single_element(r.type, hex ? 0.5 : 1.0, hex ? 0.5 : 0.0);
    m.density = 2.0;
    build(m);
    // The direction has length 3 and must be normalised: a cube gives -2 * 1 * 10 = -20, not -60.
    set_dload(1, "EALL", "GRAV", 10.0, {0, 0, -3});
    apply_loads(0.0);
    EXPECT_NEAR(total_force(3), -2.0 * r.volume * 10.0, 1e-12) << r.type;
    EXPECT_NEAR(total_force(1), 0.0, 1e-12) << r.type;
    EXPECT_NEAR(total_force(2), 0.0, 1e-12) << r.type;
  }
}

TEST_F(boundary_loads, gravity_nodal_shares_and_reference_geometry) {
  // Unit cube, density 2, g = 10 down: 2.5 down at each of the eight nodes,
  // with either rule.
  for (const char* type : {"C3D8", "C3D8R"}) {
    bmodel m = single_element(type, 0.5, 0.5);
    m.density = 2.0;
    build(m);
    set_dload(1, "7", "GRAV", 10.0, {0, 0, -1});
    apply_loads(0.0);
    for (int n = 1; n <= 8; ++n)
      EXPECT_NEAR(fext_at(3, n), -2.5, 1e-13) << type;
    // A stretched element loads as its reference shape.
    for (int n = 1; n <= 8; ++n)
      kor::db.global_vectors.u(eq(1, n)) = 3.0 * kor::db.node_table.coord0(1, n);
    apply_loads(0.0);
    for (int n = 1; n <= 8; ++n)
      EXPECT_NEAR(fext_at(3, n), -2.5, 1e-13) << type;
  }
  // Ten-node tetrahedron: corners -1/20, mid-edge nodes 1/5 of rho V g.
  bmodel m = single_element("C3D10", 1.0, 0.0);
  m.density = 6.0; // rho V = 1
  build(m);
  set_dload(1, "7", "GRAV", 1.0, {0, 0, -1});
  apply_loads(0.0);
  // Negative corner shares under a downward load point up: 4 * 0.05 - 6 * 0.2 = -1, the whole
  // weight.
  for (int n = 1; n <= 10; ++n)
    EXPECT_NEAR(fext_at(3, n), n <= 4 ? 0.05 : -0.2, 1e-13) << n;
  // Four-node tetrahedron: a quarter each.
  bmodel t = single_element("C3D4", 1.0, 0.0);
  t.density = 6.0;
  build(t);
  // The weight is 6 * 1/6 * 9.81 = 9.81; the length 2 of the direction must not double it.
  set_dload(1, "7", "GRAV", 9.81, {0, 0, -2});
  apply_loads(0.0);
  for (int n = 1; n <= 4; ++n)
    EXPECT_NEAR(fext_at(3, n), -9.81 / 4.0, 1e-13);
}

TEST_F(boundary_loads, gravity_failures_and_skips) {
  struct row {
    const char* type;
    double density;
    int status;
    std::array<double, 3> dir;
    bool invert;
    int code;
    const char* message;
  };
  // The last two rows both have a skipped element. The zero direction still fails there, so it is
  // checked for the item before elements are passed over, while a valid direction succeeds and
  // adds nothing.
  const row rows[] = {
      {"S4",
       1.0,
       0,
       {0, 0, -1},
       false,
       kor::kor_err_input,
       "DLOAD GRAV is implemented for solid elements only"},
      {"C3D8",
       0.0,
       0,
       {0, 0, -1},
       false,
       kor::kor_err_material,
       "DLOAD GRAV material density must be positive"},
      {"C3D8",
       1.0,
       0,
       {0, 0, -1},
       true,
       kor::kor_err_mesh,
       "DLOAD GRAV solid element has non-positive Jacobian"},
      {"C3D8", 1.0, 1, {0, 0, 0}, false, kor::kor_err_input, "DLOAD GRAV direction is zero"},
      {"C3D8", 1.0, 1, {0, 0, -1}, false, 0, ""},
  };
  for (const auto& r : rows) {
    bmodel m = single_element(r.type, 0.5, 0.5);
    m.density = r.density;
    build(m);
    kor::db.element_table.elem_status(1) = r.status;
    // Exchanging the bottom and top faces mirrors the node numbering, so the Jacobian turns
    // negative though the shape is the same cube.
    if (r.invert) {
      auto& conn = kor::db.element_table.elem_conn;
      for (int a = 1; a <= 4; ++a)
        std::swap(conn(a, 1), conn(a + 4, 1));
    }
    set_dload(1, "EALL", "GRAV", 1.0, r.dir);
    apply_loads(0.0, r.code);
    if (r.code != 0) {
      EXPECT_EQ(last_error_message(), r.message) << r.type;
    }
    // Failed rows too must leave no z force behind.
    EXPECT_EQ(total_force(3), 0.0) << r.type;
  }
  build(single_element("C3D8", 0.5, 0.5));
  // The element points to a material this model is expected not to have. That is reported apart
  // from a bad density, whose lookup needs a valid material index.
  kor::db.element_table.elem_mat(1) = 2;
  set_dload(1, "7", "GRAV", 1.0, {1, 0, 0});
  apply_loads(0.0, kor::kor_err_material);
  EXPECT_EQ(last_error_message(), "DLOAD GRAV element has invalid material");
}

} // namespace
