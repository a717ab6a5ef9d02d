/*
 * Checks the lumped mass vector against hand-computed values: a small model is built in the global
 * db, kor::element_compute_lumped_mass fills mass_diag, and the result is read back by node and
 * component. Nodes, element, material and section are set before the equations are numbered,
 * because masses are looked up through dof_table. The tests cover density times volume, rotary
 * inertia of shells, layered sections, shared nodes and deleted elements. The error cases build a
 * model with one defect and expect a given code and message.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "element/kor_element_mass.hpp"
#include "element_model_fixture.hpp"

namespace {

using namespace element_fixture;

// The model lives in a global, so anything left in it would reach the next test. TearDown also
// runs after a failed ASSERT, which clean-up at the end of a test body would not.
class lumped_mass : public ::testing::Test {
protected:
  void TearDown() override { clear_all(); }
};

// Equation numbers start at 1; a component without an equation has a number of zero or less and
// reads as 0.0. The rotations of a solid model can thus be asked for without indexing outside
// mass_diag.
double mass_at(int node, int component) {
  const int eq = db.dof_table.dof_id(component, node);
  return eq > 0 ? db.global_vectors.mass_diag(eq) : 0.0;
}

// Sum of the mass over one component of every node.
double component_total(int component) {
  double s = 0.0;
  for (int n = 1; n <= db.nnode; ++n)
    s += mass_at(n, component);
  return s;
}

// Sets eight nodes from first_node up in C3D8 order, the face z = 0 counter-clockwise and then z =
// 1 above it, which gives a positive Jacobian. x0 shifts the cube along x.
void unit_cube(int first_node, double x0) {
  const double c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                          {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (int a = 0; a < 8; ++a)
    set_node(first_node + a, x0 + c[a][0], c[a][1], c[a][2]);
}

TEST_F(lumped_mass, unit_cube_c3d8_puts_one_eighth_on_each_of_24_equations) {
  make_model(8, 1, 1, 1);
  unit_cube(1, 0.0);
  set_element(1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8}, 1, 1);
  // Volume 1 times density 1 is a mass of 1, so a node gets 1/8 = 0.125 in each of its three
  // directions.
  set_material(1, 1.0);
  set_section(1, "SOLID", 0.0);
  number_dofs();
  ASSERT_EQ(db.ndof, 24);
  // Starting from -1 makes the check fail if the routine returns without setting ierr; the error
  // tests start from 0 for the same reason.
  int ierr = -1;
  kor::element_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0);
  for (int eq = 1; eq <= 24; ++eq)
    EXPECT_DOUBLE_EQ(db.global_vectors.mass_diag(eq), 0.125) << "equation " << eq;
}

TEST_F(lumped_mass, flat_s4_of_side_2_gives_rho_a_t_over_4_and_its_rotary_inertia) {
  make_model(4, 1, 1, 1);
  set_node(1, 0, 0, 0);
  set_node(2, 2, 0, 0);
  set_node(3, 2, 2, 0);
  set_node(4, 0, 2, 0);
  set_element(1, "S4", {1, 2, 3, 4}, 1, 1);
  set_material(1, 1000.0);
  // The plate weighs 1000 * 4 * 0.1 = 400, hence 100 per node in each translation.
  set_section(1, "SHELL", 0.1);
  number_dofs();
  ASSERT_EQ(db.ndof, 24);
  int ierr = -1;
  kor::element_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0);
  // rho A t^3 / (12 n) = 1000 * 4 * 0.001 / 48
  const double inertia = 1000.0 * 4.0 * 0.001 / 48.0;
  for (int n = 1; n <= 4; ++n) {
    for (int c = 1; c <= 3; ++c)
      EXPECT_NEAR(mass_at(n, c), 100.0, 1e-12);
    // The three rotations carry the same inertia, including component 6 about the plate normal, so
    // that equation has a nonzero mass too.
    for (int c = 4; c <= 6; ++c)
      EXPECT_NEAR(mass_at(n, c), inertia, 1e-15);
  }
  EXPECT_NEAR(inertia, 0.08333333333333333, 1e-15);
}

// Natural node positions of each type; an affine map x = b + M xi of them
// is an element whose volume (area) is |det M| (|m1 x m2|) times that of the
// natural domain, integrated exactly by every rule.
struct type_case {
  const char* type;
  std::vector<std::array<double, 3>> natural;
  // Volume of the natural domain for solids, area for shells, whose positions have a zero third
  // coordinate.
  double natural_measure;
};

std::vector<type_case> all_types() {
  const std::vector<std::array<double, 3>> tet{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto mid = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::array<double, 3>{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
  };
  std::vector<std::array<double, 3>> tet10 = tet;
  // Mid-edge nodes follow the corners in a fixed edge order: the base triangle, then the edges
  // rising to the fourth corner. Swapping two of them would distort the element and spoil the
  // exact volume.
  for (auto [i, j] : {std::pair{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}})
    tet10.push_back(mid(tet[i], tet[j]));
  const std::vector<std::array<double, 3>> hex{{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  std::vector<std::array<double, 3>> hex20 = hex;
  // Bottom edges come first, then top edges, then the vertical ones in the next loop: node 9 is
  // (0, -1, -1) between corners 1 and 2, node 17 is (-1, -1, 0) between corners 1 and 5.
  for (double t : {-1.0, 1.0})
    for (auto [r, s] : {std::pair{0.0, -1.0}, {1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}})
      hex20.push_back({r, s, t});
  for (auto [r, s] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}})
    hex20.push_back({r, s, 0.0});
  const std::vector<std::array<double, 3>> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<std::array<double, 3>> tri6 = tri;
  for (auto [i, j] : {std::pair{0, 1}, {1, 2}, {2, 0}})
    tri6.push_back(mid(tri[i], tri[j]));
  const std::vector<std::array<double, 3>> quad{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  std::vector<std::array<double, 3>> quad8 = quad;
  for (auto [r, s] : {std::pair{0.0, -1.0}, {1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}})
    quad8.push_back({r, s, 0.0});
  return {{"C3D4", tet, 1.0 / 6.0},    {"C3D8", hex, 8.0},    {"C3D8R", hex, 8.0},
          {"C3D10", tet10, 1.0 / 6.0}, {"C3D20", hex20, 8.0}, {"S3", tri, 0.5},
          {"S4", quad, 4.0},           {"S4R", quad, 4.0},    {"S6", tri6, 0.5},
          {"S8", quad8, 4.0}};
}

TEST_F(lumped_mass, translational_total_is_density_times_volume_for_every_type) {
  // No entry is zero, so a lost or swapped Jacobian term changes the result: 2 * 1.12 - 0.3 * 0.12
  // - 0.1 * 0.11 = 2.193.
  const double m[3][3] = {{2.0, 0.3, 0.1}, {0.2, 1.5, 0.4}, {0.1, 0.2, 0.8}};
  const double det_m = 2.193;
  // Shell map: x = b + r p1 + s p2, |p1 x p2|^2 = 1.3^2 + 1.1^2 + 3.15^2.
  const double p1[3] = {2.0, 0.5, 1.0};
  const double p2[3] = {-0.3, 1.5, 0.4};
  const double cross = std::sqrt(12.8225);
  const double b[3] = {1.0, -2.0, 3.0};
  const double rho = 7.5;
  const double t = 0.2;
  for (const type_case& tc : all_types()) {
    SCOPED_TRACE(tc.type);
    const bool shell = tc.type[0] == 'S';
    const int n = static_cast<int>(tc.natural.size());
    make_model(n, 1, 1, 1);
    kor::element_table& et = db.element_table;
    et.elem_type(1) = tc.type;
    et.elem_nnode(1) = n;
    et.elem_mat(1) = 1;
    et.elem_sec(1) = 1;
    for (int a = 1; a <= n; ++a) {
      const auto& q = tc.natural[a - 1];
      double x[3];
      for (int i = 0; i < 3; ++i)
        x[i] = shell ? b[i] + q[0] * p1[i] + q[1] * p2[i]
                     : b[i] + m[i][0] * q[0] + m[i][1] * q[1] + m[i][2] * q[2];
      set_node(a, x[0], x[1], x[2]);
      et.elem_conn(a, 1) = a;
    }
    set_material(1, rho);
    // Solids get the thickness 0.2 as well, yet their expected total leaves it out: it must not
    // enter a solid's mass.
    set_section(1, shell ? "SHELL" : "SOLID", t);
    number_dofs();
    int ierr = -1;
    kor::element_compute_lumped_mass(ierr);
    ASSERT_EQ(ierr, 0) << last_message();
    // For C3D8 the volume is 8 * 2.193 = 17.544 and the mass 131.58, so each of its 8 nodes gets
    // 16.4475.
    const double measure = tc.natural_measure * (shell ? cross : det_m);
    const double total = shell ? rho * measure * t : rho * measure;
    for (int c = 1; c <= 3; ++c) {
      EXPECT_NEAR(component_total(c), total, 1e-12 * total);
      // Corner and mid-edge nodes get equal shares. Row-sum lumping would not pass here: for S6 it
      // leaves the corners without mass.
      for (int a = 1; a <= n; ++a)
        EXPECT_NEAR(mass_at(a, c), total / n, 1e-12 * total);
    }
    // Solids have no rotational equations, so their total reads 0. The tolerance is scaled by the
    // translational mass because the expected inertia can be 0.
    const double inertia = shell ? rho * measure * t * t * t / 12.0 : 0.0;
    for (int c = 4; c <= 6; ++c)
      EXPECT_NEAR(component_total(c), inertia, 1e-12 * total);
  }
}

// Two unit cubes sharing the face x = 1 (nodes 2, 3, 6, 7).
void two_cubes() {
  make_model(12, 2, 1, 1);
  unit_cube(1, 0.0);
  set_node(9, 2, 0, 0);
  set_node(10, 2, 1, 0);
  set_node(11, 2, 0, 1);
  set_node(12, 2, 1, 1);
  set_element(1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8}, 1, 1);
  // The shared nodes 2, 3, 6 and 7 take the local places 1, 4, 5 and 8, the low-x face of the
  // second cube, which keeps its Jacobian positive.
  set_element(2, "C3D8", {2, 9, 10, 3, 6, 11, 12, 7}, 1, 1);
  set_material(1, 1.0);
  set_section(1, "SOLID", 0.0);
  number_dofs();
}

TEST_F(lumped_mass, shared_nodes_sum_and_deleted_elements_add_nothing) {
  two_cubes();
  int ierr = -1;
  kor::element_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_DOUBLE_EQ(mass_at(2, 1), 0.25);
  EXPECT_DOUBLE_EQ(mass_at(1, 1), 0.125);
  EXPECT_DOUBLE_EQ(mass_at(9, 3), 0.125);

  // Status 1 takes the element out. Node 2 then drops to 0.125 instead of growing to 0.375, so a
  // call starts from a zeroed vector and does not add to the last result.
  db.element_table.elem_status(2) = 1;
  kor::element_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_DOUBLE_EQ(mass_at(2, 1), 0.125);
  EXPECT_DOUBLE_EQ(mass_at(9, 3), 0.0);
  EXPECT_DOUBLE_EQ(component_total(1), 1.0);

  // With both cubes deleted the call still succeeds, so a zero code does not mean that the masses
  // are positive.
  db.element_table.elem_status(1) = 1;
  kor::element_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0);
  for (double x : db.global_vectors.mass_diag)
    EXPECT_EQ(x, 0.0);
}

TEST_F(lumped_mass, depends_on_reference_coordinates_only) {
  two_cubes();
  int ierr = -1;
  kor::element_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0);
  // Current coordinates and displacements must not enter at all, so the two vectors are compared
  // for exact equality, without a tolerance.
  const std::vector<double> before = db.global_vectors.mass_diag.vec();
  for (int n = 1; n <= db.nnode; ++n)
    db.node_table.coord(1, n) *= 3.0;
  db.global_vectors.u.fill(0.7);
  kor::element_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(db.global_vectors.mass_diag.vec(), before);
}

void flat_square_s4(const char* type) {
  set_node(1, 0, 0, 0);
  set_node(2, 2, 0, 0);
  set_node(3, 2, 2, 0);
  set_node(4, 0, 2, 0);
  set_element(1, type, {1, 2, 3, 4}, 1, 1);
}

// The layered mass is the sum over layers of density times thickness; the
// rotary inertia the sum of density times the integral of z^2 over each layer.
TEST_F(lumped_mass, composite_section_mass_is_the_layer_sum_of_density_times_thickness) {
  make_model(4, 1, 2, 1);
  flat_square_s4("S4");
  set_material(1, 1.0);
  set_material(2, 2.0);
  set_composite(1, {{1.0, 1}, {3.0, 2}});
  number_dofs();
  int ierr = -1;
  kor::element_compute_lumped_mass(ierr);
  ASSERT_EQ(ierr, 0) << last_message();
  // Stack from z = -2: layer 1 on [-2, -1], layer 2 on [-1, 2].
  const double mass_per_area = 1.0 * 1.0 + 2.0 * 3.0;
  // The integrals of z^2 are 7/3 for layer 1 and 3 for layer 2; with densities 1 and 2 the sum is
  // 7/3 + 6 = 25/3. Taking each layer about its own middle would lose its offset from the
  // mid-surface.
  const double inertia_per_area = 1.0 * (-1.0 + 8.0) / 3.0 + 2.0 * (8.0 + 1.0) / 3.0;
  for (int n = 1; n <= 4; ++n) {
    EXPECT_NEAR(mass_at(n, 2), mass_per_area * 4.0 / 4.0, 1e-12);
    EXPECT_NEAR(mass_at(n, 5), inertia_per_area * 4.0 / 4.0, 1e-12);
  }
}

TEST_F(lumped_mass, composite_of_one_material_equals_the_single_section_of_its_thickness) {
  std::vector<double> layered;
  // The composite pass has to come first, as it fills the vector that the single-section pass
  // compares with. The layers add up to 0.03 + 0.05 + 0.02 = 0.1.
  for (bool composite : {true, false}) {
    make_model(4, 1, 1, 1);
    flat_square_s4("S4R");
    set_material(1, 1000.0);
    if (composite)
      set_composite(1, {{0.03, 1}, {0.05, 1}, {0.02, 1}});
    else
      set_section(1, "SHELL", 0.1);
    number_dofs();
    int ierr = -1;
    kor::element_compute_lumped_mass(ierr);
    ASSERT_EQ(ierr, 0) << last_message();
    if (composite) {
      layered = db.global_vectors.mass_diag.vec();
      continue;
    }
    for (std::size_t i = 0; i < layered.size(); ++i)
      EXPECT_NEAR(layered[i], db.global_vectors.mass_diag.vec()[i], 1e-13);
    EXPECT_NEAR(mass_at(1, 1), 100.0, 1e-12);
  }
}

// A square frustum, base side 2 at z = 0, top side 4 at z = 1: the exact
// volume h/3 (A1 + A2 + sqrt(A1 A2)) = 28/3 comes from the 8-point rule; the
// one-point rule of C3D8R sees the mid-height section only, 4 * 1.5^2 = 9.
TEST_F(lumped_mass, frustum_c3d8_gets_exact_volume_and_c3d8r_its_one_point_volume) {
  for (const auto& [type, volume] : {std::pair{"C3D8", 28.0 / 3.0}, {"C3D8R", 9.0}}) {
    SCOPED_TRACE(type);
    make_model(8, 1, 1, 1);
    const double c[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int a = 0; a < 4; ++a) {
      set_node(a + 1, c[a][0], c[a][1], 0.0);
      set_node(a + 5, 2.0 * c[a][0], 2.0 * c[a][1], 1.0);
    }
    set_element(1, type, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 1);
    set_material(1, 3.0);
    set_section(1, "SOLID", 0.0);
    number_dofs();
    int ierr = -1;
    kor::element_compute_lumped_mass(ierr);
    ASSERT_EQ(ierr, 0);
    // With density 3 the totals are 28 and 27, far enough apart to show which rule was used.
    EXPECT_NEAR(component_total(2), 3.0 * volume, 1e-12);
  }
}

struct error_case {
  const char* name;
  // Builds the model anew and then damages it, so no case inherits the defect of the one before.
  void (*spoil)();
  // In the cases below 1000 goes with sections, 2000 with elements, 3000 with materials and 9000
  // with missing storage. A layer with a bad material index counts as a section error, one of zero
  // density as a material error.
  int code;
  const char* message;
};

void base_cube() {
  make_model(8, 1, 1, 1);
  unit_cube(1, 0.0);
  set_element(1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8}, 1, 1);
  set_material(1, 1.0);
  set_section(1, "SOLID", 0.0);
  number_dofs();
}

void base_shell() {
  make_model(4, 1, 1, 1);
  flat_square_s4("S4");
  set_material(1, 1.0);
  set_section(1, "SHELL", 0.1);
  number_dofs();
}

void base_tet() {
  make_model(4, 1, 1, 1);
  set_node(1, 0, 0, 0);
  set_node(2, 1, 0, 0);
  set_node(3, 0, 1, 0);
  set_node(4, 0, 0, 1);
  set_element(1, "C3D4", {1, 3, 2, 4}, 1, 1); // mirrored numbering: det J < 0
  set_material(1, 1.0);
  set_section(1, "SOLID", 0.0);
  number_dofs();
}

TEST_F(lumped_mass, bad_elements_fail_with_their_code_and_message) {
  const error_case cases[] = {
      {"mass vector missing",
       [] {
         base_cube();
         db.global_vectors.mass_diag.release();
       },
       9000, "mass vector is not allocated"},
      {"material 0",
       [] {
         base_cube();
         db.element_table.elem_mat(1) = 0;
       },
       3000, "element has invalid material index"},
      {"material beyond table",
       [] {
         base_cube();
         db.element_table.elem_mat(1) = 2;
       },
       3000, "element has invalid material index"},
      {"solid without section",
       [] {
         base_cube();
         db.element_table.elem_sec(1) = 0;
       },
       1000, "element has invalid section index"},
      {"zero density",
       [] {
         base_cube();
         db.material_table.mat_density(1) = 0.0;
       },
       3000, "material density must be positive"},
      {"NaN density",
       [] {
         // NaN compares false with everything, so a check written as density <= 0 would let it
         // through.
         base_cube();
         db.material_table.mat_density(1) = std::nan("");
       },
       3000, "material density must be positive"},
      {"unknown type",
       [] {
         base_cube();
         db.element_table.elem_type(1) = "B31";
       },
       2000, "unsupported element type for lumped mass"},
      {"node count",
       [] {
         base_cube();
         db.element_table.elem_nnode(1) = 6;
       },
       2000, "element node count does not match element type"},
      {"node outside model",
       [] {
         base_cube();
         db.element_table.elem_conn(8, 1) = 99;
       },
       2000, "element references a node outside the model"},
      {"shell thickness",
       [] {
         base_shell();
         db.section_table.section_thickness(1) = 0.0;
       },
       1000, "shell section thickness must be positive"},
      {"inverted tetrahedron", base_tet, 2000, "solid element has non-positive Jacobian"},
      {"collinear shell",
       [] {
         // Puts nodes 3 and 4 on top of 2 and 1, which folds the square into a line of zero area.
         base_shell();
         set_node(3, 2, 0, 0);
         set_node(4, 0, 0, 0);
       },
       2000, "shell element has non-positive surface Jacobian"},
      {"composite layer without material",
       [] {
         base_shell();
         set_composite(1, {{0.05, 1}, {0.05, 2}});
       },
       1000, "composite shell layer has invalid material index"},
      {"composite layer of zero density",
       [] {
         // base_shell has a single material, so this case builds its own model with two.
         make_model(4, 1, 2, 1);
         flat_square_s4("S4");
         set_material(1, 1.0);
         set_material(2, 0.0);
         set_composite(1, {{0.05, 1}, {0.05, 2}});
         number_dofs();
       },
       3000, "material density must be positive"},
      {"composite layer of zero thickness",
       [] {
         base_shell();
         set_composite(1, {{0.05, 1}, {0.0, 1}});
       },
       1000, "composite shell layer thickness must be positive"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    int ierr = 0;
    kor::element_compute_lumped_mass(ierr);
    EXPECT_EQ(ierr, c.code);
    EXPECT_EQ(last_message(), c.message);
  }
}

TEST_F(lumped_mass, first_failure_keeps_the_elements_before_it) {
  two_cubes();
  // Element 1 is assembled before element 2 fails and is not undone, so after an error mass_diag
  // may hold part of the model. Node 9 belongs to element 2 alone and stays at 0.
  db.element_table.elem_mat(2) = 0;
  int ierr = 0;
  kor::element_compute_lumped_mass(ierr);
  EXPECT_EQ(ierr, 3000);
  EXPECT_DOUBLE_EQ(mass_at(1, 1), 0.125);
  EXPECT_DOUBLE_EQ(mass_at(9, 1), 0.0);
}

} // namespace
