/*
 * Checks the stiffness matrices of the solid elements C3D4, C3D8, C3D8R, C3D10 and C3D20 against
 * closed-form energies, patch behaviour, finite differences of the internal force and expected
 * error reports. The tests build a small model in the global db, may then edit its coordinates,
 * state or hourglass factor, and collect the matrix in an element_matrix that holds its own
 * buffers. Such edits must come before the stiffness call that should see them, while a matrix
 * already returned keeps its values. Matrices and db tables are indexed from 1, but element
 * displacement and force vectors are plain 0-based vectors, with component i (0 to 2) of node a at
 * 3(a - 1) + i.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "dense_matrix_checks.hpp"
#include "element/kor_element_internal.hpp"
#include "element/kor_element_state.hpp"
#include "element/kor_element_stiffness.hpp"
#include "element/kor_quadrature.hpp"
#include "element/kor_shape_functions.hpp"
#include "element_model_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using namespace element_fixture;
using kor::array1;
using kor::array2;

// Default elastic constants. They give lambda = 210000 * 0.3 / (1.3 * 0.4) = 121153.8 and shear
// modulus G = 210000 / 2.6 = 80769.2, the values behind the energy checks.
constexpr double young = 210000.0;
constexpr double poisson = 0.3;

// Natural node positions of each solid type, in its node order.
struct solid_type {
  const char* name;
  // Multiplied by map_det() this is the volume of the mapped element, so it must match the domain
  // spanned by the nodes: 8 for the cube of edge 2, 1/6 for the unit tetrahedron.
  double ref_volume; // volume of the natural domain
  std::vector<std::array<double, 3>> nodes;
};

// Face z = -1 counter-clockwise seen from above, then face z = 1 in the same order. Exchanging the
// two faces turns the Jacobian negative, which the mirrored element row of the fault test relies
// on.
const std::array<double, 3> hex_corner[8] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                             {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

std::vector<std::array<double, 3>> hex8_nodes() {
  return {std::begin(hex_corner), std::end(hex_corner)};
}

std::vector<std::array<double, 3>> hex20_nodes() {
  std::vector<std::array<double, 3>> n = hex8_nodes();
  // Edge midpoints as nodes 9 to 20: four on the lower face, four on the upper face, then the four
  // vertical edges. The corners must stay in front because the element reads its nodes by
  // position.
  const std::array<double, 3> mid[12] = {{0, -1, -1}, {1, 0, -1}, {0, 1, -1}, {-1, 0, -1},
                                         {0, -1, 1},  {1, 0, 1},  {0, 1, 1},  {-1, 0, 1},
                                         {-1, -1, 0}, {1, -1, 0}, {1, 1, 0},  {-1, 1, 0}};
  n.insert(n.end(), std::begin(mid), std::end(mid));
  return n;
}

std::vector<std::array<double, 3>> tet_nodes(bool quadratic) {
  std::vector<std::array<double, 3>> n = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (quadratic) {
    // Corner pairs of the six edges, giving nodes 5 to 10 in this order. The pairs name only
    // corners 0 to 3, so appending midpoints while reading n is harmless; the pair {1, 2} gives
    // (0.5, 0.5, 0) as node 6.
    const int edge[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    for (const auto& e : edge) {
      std::array<double, 3> m{};
      for (int k = 0; k < 3; ++k)
        m[static_cast<std::size_t>(k)] =
            0.5 * (n[static_cast<std::size_t>(e[0])][static_cast<std::size_t>(k)] +
                   n[static_cast<std::size_t>(e[1])][static_cast<std::size_t>(k)]);
      n.push_back(m);
    }
  }
  return n;
}

const std::vector<solid_type>& solid_types() {
  // Built once on first use and kept for the whole run, so the references handed out by type_named
  // stay valid.
  static const std::vector<solid_type> types = {{"C3D4", 1.0 / 6.0, tet_nodes(false)},
                                                {"C3D8", 8.0, hex8_nodes()},
                                                {"C3D8R", 8.0, hex8_nodes()},
                                                {"C3D10", 1.0 / 6.0, tet_nodes(true)},
                                                {"C3D20", 8.0, hex20_nodes()}};
  return types;
}

const solid_type& type_named(const std::string& name) {
  for (const auto& t : solid_types())
    if (name == t.name) return t;
  // An unknown name falls back to the first entry, C3D4, instead of failing, so a misspelt name
  // shows up only as a 4-node element.
  return solid_types().front();
}

// A general affine map of the natural domain, x = M X + c (det M = 1.1615).
constexpr double map_m[3][3] = {{1.2, 0.1, 0.05}, {0.0, 0.9, 0.2}, {0.1, -0.05, 1.1}};
// The shift drops out of all shape function gradients, so it must leave the stiffness unchanged;
// it only moves the element away from the origin.
constexpr double map_c[3] = {0.3, -0.2, 0.5};

double map_det() {
  const auto& m = map_m;
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// One element of the type on the mapped domain, one elastic material, DOFs numbered.
void one_element(const solid_type& t, double e_mod = young, double nu = poisson,
                 bool mapped = true) {
  const int n = static_cast<int>(t.nodes.size());
  make_model(n, 1, 1, 0);
  for (int a = 0; a < n; ++a) {
    const auto& p = t.nodes[static_cast<std::size_t>(a)];
    // Row i of the map times the natural position plus the shift. Hexahedron corner (-1, -1, -1)
    // lands at (-1.35 + 0.3, -1.1 - 0.2, -1.15 + 0.5) = (-1.05, -1.3, -0.65).
    double x[3];
    for (int i = 0; i < 3; ++i)
      x[i] = mapped ? map_m[i][0] * p[0] + map_m[i][1] * p[1] + map_m[i][2] * p[2] + map_c[i]
                    : p[static_cast<std::size_t>(i)];
    set_node(a + 1, x[0], x[1], x[2]);
  }
  kor::element_table& et = db.element_table;
  et.elem_id_ext(1) = 1;
  et.elem_type(1) = t.name;
  et.elem_nnode(1) = n;
  et.elem_mat(1) = 1;
  // Local node a is also global node a. Several tests depend on this when they use one index for
  // both the element vector and the node or dof tables.
  for (int a = 1; a <= n; ++a)
    et.elem_conn(a, 1) = a;
  // The elastic constants are written after set_material, so the caller's e_mod and nu are the
  // ones that hold.
  set_material(1, 1.0);
  db.material_table.mat_e(1) = e_mod;
  db.material_table.mat_nu(1) = nu;
  number_dofs();
}

// Receives one call's result. The buffers are twice the solver's maximum in each direction, so
// entries beyond the leading n by n block exist and can be checked for stray writes.
struct element_matrix {
  int n = 0;
  array1<int> dofs{kor::solid_stiff_max_dof * 2, 0};
  array2<double> k{kor::solid_stiff_max_dof * 2, kor::solid_stiff_max_dof * 2, 0.0};
  double operator()(int i, int j) const { return k(i, j); }
};

element_matrix stiffness_of(int elem, int& ierr) {
  element_matrix m;
  // Starting from -1 makes a routine that never sets ierr fail the caller's check for 0.
  ierr = -1;
  kor::solid_linear_stiffness(elem, m.dofs, m.n, m.k, ierr);
  return m;
}

// f = K u over the leading block.
std::vector<double> k_times(const element_matrix& m, const std::vector<double>& u) {
  // The vectors count from 0 and the matrix from 1, hence the shift by one in the loops. Entries
  // of u beyond m.n would be ignored; a shorter u would be read past its end.
  std::vector<double> f(static_cast<std::size_t>(m.n), 0.0);
  for (int i = 1; i <= m.n; ++i)
    for (int j = 1; j <= m.n; ++j)
      f[static_cast<std::size_t>(i - 1)] += m(i, j) * u[static_cast<std::size_t>(j - 1)];
  return f;
}

// Serves as the scale of relative tolerances. It is exactly 0 for an all-zero block, which the
// failed-point test uses to tell an empty matrix from a small one.
double max_abs_entry(const element_matrix& m) {
  double s = 0.0;
  for (int j = 1; j <= m.n; ++j)
    for (int i = 1; i <= m.n; ++i)
      s = std::max(s, std::abs(m(i, j)));
  return s;
}

// Nodal vector of the field u(x) = g x (+ t) at the element's reference nodes.
std::vector<double> linear_field(int elem, const double g[3][3], const double t[3]) {
  const int n = db.element_table.elem_nnode(elem);
  std::vector<double> u(static_cast<std::size_t>(3 * n));
  for (int a = 1; a <= n; ++a) {
    // Coordinates are read at the time of the call, so a field must be built after any change to
    // coord0 if it is to be linear on the changed element.
    const double* x = db.node_table.coord0.col(db.element_table.elem_conn(a, elem));
    for (int i = 0; i < 3; ++i)
      u[static_cast<std::size_t>(3 * (a - 1) + i)] =
          t[i] + g[i][0] * x[0] + g[i][1] * x[1] + g[i][2] * x[2];
  }
  return u;
}

int zero_eigenvalue_count(const element_matrix& m) {
  // Column-major copy of the leading block. Averaging each entry with its mirror hands the
  // eigenvalue check an exactly symmetric matrix even if rounding has made the two differ.
  std::vector<double> a(static_cast<std::size_t>(m.n * m.n));
  for (int j = 1; j <= m.n; ++j)
    for (int i = 1; i <= m.n; ++i)
      a[static_cast<std::size_t>((j - 1) * m.n + i - 1)] = 0.5 * (m(i, j) + m(j, i));
  // A near-mechanism (an hourglass held at 1e-6 of the element stiffness)
  // counts as a zero mode.
  return dense_check::zero_eigenvalue_count(a, m.n, 1e-5);
}

// Resets the global hourglass factor on both sides of each test, because some tests set it to 0
// and a leftover 0 would take the stabilisation away from later C3D8R matrices.
class solid_stiffness : public ::testing::Test {
protected:
  void SetUp() override { kor::control.solid8r_hourglass_factor = 1.0; }
  void TearDown() override {
    kor::control.solid8r_hourglass_factor = 1.0;
    clear_all();
  }
};

TEST_F(solid_stiffness,
       every_type_is_symmetric_with_six_rigid_body_modes_and_exact_constant_strain_energy) {
  struct row {
    const char* type;
    double hourglass_factor;
    int zero_modes;
  };
  // With the factor at 0 the reduced brick has only the six strains of a single point to resist 24
  // dofs, leaving 24 - 6 = 18 zero modes: 6 rigid ones and 12 hourglass ones. Every other row must
  // keep just the 6 rigid ones.
  const row rows[] = {{"C3D4", 1.0, 6},   {"C3D8", 1.0, 6},  {"C3D8R", 1.0, 6},
                      {"C3D8R", 0.0, 18}, {"C3D10", 1.0, 6}, {"C3D20", 1.0, 6}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.type) + " hourglass factor " + std::to_string(r.hourglass_factor));
    kor::control.solid8r_hourglass_factor = r.hourglass_factor;
    const solid_type& t = type_named(r.type);
    one_element(t);
    int ierr = -1;
    const element_matrix m = stiffness_of(1, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(m.n, 3 * static_cast<int>(t.nodes.size()));
    const double scale = max_abs_entry(m);
    ASSERT_GT(scale, 0.0);
    // Symmetry is compared without a tolerance, so both triangles must hold identical values;
    // computing them separately with a different order of operations could already fail here.
    for (int j = 1; j <= m.n; ++j)
      for (int i = 1; i < j; ++i)
        ASSERT_EQ(m(i, j), m(j, i)) << i << "," << j;

    // Rigid translations and infinitesimal rotations give no force ...
    const double zero_g[3][3] = {};
    // Skew gradients for small turns about x, y and z. The first gives u = (0, -z, y), whose shear
    // g_yz = -1 + 1 vanishes, like its other strains.
    const double rot[3][3][3] = {{{0, 0, 0}, {0, 0, -1}, {0, 1, 0}},
                                 {{0, 0, 1}, {0, 0, 0}, {-1, 0, 0}},
                                 {{0, -1, 0}, {1, 0, 0}, {0, 0, 0}}};
    const double none[3] = {};
    const double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
      for (const auto& u : {linear_field(1, zero_g, unit[k]), linear_field(1, rot[k], none)})
        for (double f : k_times(m, u))
          EXPECT_NEAR(f, 0.0, 1e-10 * scale);
    }
    // ... and they are the only zero-energy modes (with the hourglass term).
    EXPECT_EQ(zero_eigenvalue_count(m), r.zero_modes);

    // Constant strain is represented and integrated exactly:
    // u_a^T K u_b = V eps_a . D eps_b for two linear fields.
    const double ga[3][3] = {{1e-3, 2e-4, -3e-4}, {5e-4, -2e-3, 1e-4}, {-1e-4, 4e-4, 7e-4}};
    const double gb[3][3] = {{-2e-4, 6e-4, 1e-4}, {3e-4, 1e-3, -5e-4}, {2e-4, -1e-4, -9e-4}};
    // The work is formed as (K u_a) . u_b, so the check also covers coupling between two different
    // strain states, not just the energy of one.
    const std::vector<double> fa = k_times(m, linear_field(1, ga, none));
    const std::vector<double> ub = linear_field(1, gb, none);
    double work = 0.0;
    for (std::size_t i = 0; i < ub.size(); ++i)
      work += fa[i] * ub[i];
    // Order is xx, yy, zz, xy, xz, yz, with engineering shears, the plain sum of both gradients.
    // For ga the xy entry is 2e-4 + 5e-4 = 7e-4.
    auto strain = [](const double g[3][3], double* e) {
      e[0] = g[0][0], e[1] = g[1][1], e[2] = g[2][2];
      e[3] = g[0][1] + g[1][0], e[4] = g[0][2] + g[2][0], e[5] = g[1][2] + g[2][1];
    };
    double ea[6], eb[6];
    strain(ga, ea);
    strain(gb, eb);
    const double lam = young * poisson / ((1 + poisson) * (1 - 2 * poisson));
    const double mu = young / (2 * (1 + poisson));
    const double tra = ea[0] + ea[1] + ea[2], trb = eb[0] + eb[1] + eb[2];
    // Shears take mu while normal strains take 2 mu: an engineering shear is twice the tensor one
    // and the tensor holds it twice, so 2 mu * 2 * (g_a / 2) * (g_b / 2) = mu * g_a * g_b.
    double energy = lam * tra * trb;
    for (int i = 0; i < 3; ++i)
      energy += 2 * mu * ea[i] * eb[i] + mu * ea[i + 3] * eb[i + 3];
    energy *= t.ref_volume * map_det();
    EXPECT_NEAR(work, energy, 1e-10 * std::abs(energy));
  }
}

// With nu = 0 there is no lateral stress, so the exact answer is an axial force E * eps * A = 1000
// * 2e-3 * 1 = 2 on each end face and nothing along y or z.
TEST_F(solid_stiffness, unit_c3d8_bar_stretched_along_x_reacts_with_e_eps_a) {
  // Unit cube [0,1]^3, nu = 0: a uniaxial bar of area 1 and length 1.
  const solid_type& t = type_named("C3D8");
  one_element(t, 1000.0, 0.0, false);
  for (int a = 1; a <= 8; ++a) { // natural [-1,1]^3 to [0,1]^3
    // Writes through the column pointer straight into the model, so it must happen before both
    // stiffness_of and linear_field read the coordinates.
    double* x = db.node_table.coord0.col(a);
    for (int i = 0; i < 3; ++i)
      x[i] = 0.5 * (x[i] + 1.0);
  }
  int ierr = -1;
  const element_matrix m = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  const double eps = 2e-3;
  const double g[3][3] = {{eps, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  const double none[3] = {};
  const std::vector<double> f = k_times(m, linear_field(1, g, none));
  // The end force is spread over four nodes per face, so only the sums are compared. Each x is 0
  // or 1, which makes 0.5 a clear divider.
  double right = 0.0, left = 0.0;
  for (int a = 1; a <= 8; ++a) {
    const double x = db.node_table.coord0(1, a);
    (x > 0.5 ? right : left) += f[static_cast<std::size_t>(3 * (a - 1))];
    EXPECT_NEAR(f[static_cast<std::size_t>(3 * (a - 1) + 1)], 0.0, 1e-12);
    EXPECT_NEAR(f[static_cast<std::size_t>(3 * (a - 1) + 2)], 0.0, 1e-12);
  }
  EXPECT_NEAR(right, 1000.0 * eps * 1.0, 1e-12);
  EXPECT_NEAR(left, -1000.0 * eps * 1.0, 1e-12);
}

// A constant stress field is in equilibrium, so the forces of the eight bricks must cancel at the
// one interior node although each brick alone pushes on it. This holds only if every distorted
// brick integrates the constant stress exactly.
TEST_F(solid_stiffness,
       patch_of_eight_distorted_bricks_has_no_interior_force_under_a_linear_field) {
  // 3 x 3 x 3 nodes on [0,2]^3, centre node moved off the grid.
  make_model(27, 8, 1, 0);
  // Node number from grid position, with x running fastest: the centre (1, 1, 1) is 1 + 1 + 3 + 9
  // = 14.
  auto id = [](int i, int j, int k) { return 1 + i + 3 * j + 9 * k; };
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i)
        set_node(id(i, j, k), i, j, k);
  // Replaces the position given in the loop. Node 14 is a corner of all eight bricks, so this one
  // move distorts every one of them.
  set_node(id(1, 1, 1), 1.15, 0.9, 1.07);
  int e = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        set_element(++e, "C3D8",
                    {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k),
                     id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1),
                     id(i, j + 1, k + 1)},
                    1, 0);
  set_material(1, 1.0);
  db.material_table.mat_e(1) = young;
  db.material_table.mat_nu(1) = poisson;
  number_dofs();
  const double g[3][3] = {{1e-3, 2e-4, -3e-4}, {5e-4, -2e-3, 1e-4}, {-1e-4, 4e-4, 7e-4}};
  // Equation numbers start at 1, hence the extra entry; slot 0 stays unused.
  std::vector<double> f(static_cast<std::size_t>(db.ndof) + 1, 0.0);
  for (int el = 1; el <= 8; ++el) {
    int ierr = -1;
    const element_matrix m = stiffness_of(el, ierr);
    ASSERT_EQ(ierr, 0);
    const double none[3] = {};
    const std::vector<double> fe = k_times(m, linear_field(el, g, none));
    // Assembly by global equation number: contributions from bricks sharing a node add up here,
    // and only this sum can cancel at the centre.
    for (int i = 1; i <= m.n; ++i)
      f[static_cast<std::size_t>(m.dofs(i))] += fe[static_cast<std::size_t>(i - 1)];
  }
  // The largest force over all equations sets the scale, so the centre's residual is judged
  // against the reactions on the outer faces.
  double boundary = 0.0;
  for (int eq = 1; eq <= db.ndof; ++eq)
    boundary = std::max(boundary, std::abs(f[static_cast<std::size_t>(eq)]));
  for (int c = 1; c <= 3; ++c)
    EXPECT_NEAR(f[static_cast<std::size_t>(db.dof_table.dof_id(c, id(1, 1, 1)))], 0.0,
                1e-12 * boundary);
}

// The gradient of s t is (t, s), zero at the centre, so the centre point does not feel this mode
// and the whole force comes from the hourglass term.
TEST_F(solid_stiffness, c3d8r_warping_mode_meets_its_shear_energy) {
  // Cube of edge 2 centred at the origin: u_x = s t (mode 1) is a warping
  // field with shear strains g_xy = t, g_xz = s, energy 1/2 G int (s^2 + t^2)
  // = 8 G / 3 over the volume 8, so h^T K h = 16 G / 3 and K h = (2 G / 3) h.
  one_element(type_named("C3D8R"), young, poisson, false);
  // Four modes of eight nodal values each; the first eight entries are the mode used here, applied
  // to the x components only.
  std::array<double, 32> hg{};
  kor::fill_hex8_hourglass_modes(hg);
  int ierr = -1;
  const element_matrix m = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  // One eighth of the expected factor 2 G / 3, about 6730.8, so the check below compares against 8
  // * khg = 53846.2 times the nodal value.
  const double khg = (2.0 / 3.0) * young / (2.0 * (1.0 + poisson)) / 8.0;
  std::vector<double> u(24, 0.0);
  for (int a = 0; a < 8; ++a)
    u[static_cast<std::size_t>(3 * a)] = hg[static_cast<std::size_t>(a)];
  const std::vector<double> f = k_times(m, u);
  for (int a = 0; a < 8; ++a) {
    EXPECT_NEAR(f[static_cast<std::size_t>(3 * a)], 8.0 * khg * hg[static_cast<std::size_t>(a)],
                1e-9 * khg);
    EXPECT_NEAR(f[static_cast<std::size_t>(3 * a + 1)], 0.0, 1e-9 * khg);
    EXPECT_NEAR(f[static_cast<std::size_t>(3 * a + 2)], 0.0, 1e-9 * khg);
  }
}

TEST_F(solid_stiffness,
       c3d8r_on_a_distorted_brick_keeps_rigid_and_linear_fields_free_of_hourglass) {
  // A brick that is no parallelepiped: corner 7 pulled out, corner 2 in.
  one_element(type_named("C3D8R"));
  // Corners are moved after the model is built, which takes the brick out of the reach of an
  // affine map. On such a shape an hourglass term not made orthogonal to linear fields would
  // produce spurious forces.
  db.node_table.coord0(1, 7) += 0.35;
  db.node_table.coord0(2, 7) += 0.2;
  db.node_table.coord0(3, 7) -= 0.25;
  db.node_table.coord0(1, 2) -= 0.15;
  db.node_table.coord0(3, 2) += 0.1;
  int ierr = -1;
  const element_matrix with = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  // Switches the stabilisation off for the second matrix only; the first is already stored in its
  // own buffers.
  kor::control.solid8r_hourglass_factor = 0.0;
  const element_matrix without = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  const double scale = max_abs_entry(with);
  const double rot[3][3] = {{0, -2e-3, 1e-3}, {2e-3, 0, -3e-3}, {-1e-3, 3e-3, 0}};
  const double shift[3] = {0.1, -0.2, 0.05};
  const double g[3][3] = {{1e-3, 2e-4, -3e-4}, {5e-4, -2e-3, 1e-4}, {-1e-4, 4e-4, 7e-4}};
  const double none[3] = {};
  // A rigid motion meets no force; a linear field meets only the centre
  // point's force, the exact constant strain, and no hourglass force.
  for (double f : k_times(with, linear_field(1, rot, shift)))
    EXPECT_NEAR(f, 0.0, 1e-12 * scale);
  const std::vector<double> a = k_times(with, linear_field(1, g, none));
  // Both matrices share the centre point's part, so a difference between a and b can come only
  // from the hourglass term.
  const std::vector<double> b = k_times(without, linear_field(1, g, none));
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_NEAR(a[i], b[i], 1e-12 * scale) << i;
  // Six rigid-body modes and no near-mechanism.
  EXPECT_EQ(zero_eigenvalue_count(with), 6);
}

// Internal force of element 1 for the element DOF vector u, from the state
// the open trial began with (as every Newton residual is measured).
std::vector<double> fint_from_trial_start(const std::vector<double>& u, int& ierr) {
  const int n = db.element_table.elem_nnode(1);
  // The element vector is scattered to global equations here and the result gathered back the same
  // way after the evaluation.
  for (int a = 1; a <= n; ++a)
    for (int i = 1; i <= 3; ++i)
      db.global_vectors.u(db.dof_table.dof_id(i, a)) =
          u[static_cast<std::size_t>(3 * (a - 1) + i - 1)];
  // Without the restore each call would start from the state left by the one before, and plastic
  // strain would pile up over the many perturbed evaluations.
  kor::element_state_restore_trial(ierr);
  // A failed restore returns an empty vector, so callers must check ierr before they index the
  // result.
  if (ierr != 0) return {};
  kor::element_compute_internal_force(ierr);
  std::vector<double> f(static_cast<std::size_t>(3 * n));
  for (int a = 1; a <= n; ++a)
    for (int i = 1; i <= 3; ++i)
      f[static_cast<std::size_t>(3 * (a - 1) + i - 1)] =
          db.global_vectors.fint(db.dof_table.dof_id(i, a));
  return f;
}

// The stiffness of a J2 C3D8 is the derivative of its internal force, at a
// state that yields in the increment, at one that unloads after yield and at
// one that yields further from there while it turns (perfectly plastic and
// hardening): K d agrees with central differences of fint from the
// increment's start to 1e-6 along homogeneous strain directions, rigid turns
// and an uneven motion. The internal force turns the start stress by the
// spin of the increment, and the matrix carries that rotation's derivative.
TEST_F(solid_stiffness, j2_c3d8_stiffness_is_the_derivative_of_the_internal_force) {
  const double e_mod = 200000.0;
  const double load[3][3] = {{4e-3, 5e-4, 0.0}, {5e-4, -1.5e-3, 3e-4}, {0.0, 3e-4, -1e-3}};
  const double turn[3][3] = {{0.0, 2e-2, -1e-2}, {-2e-2, 0.0, 3e-2}, {1e-2, -3e-2, 0.0}};
  const double none[3] = {};
  // First six symmetric gradients, then three skew ones. On the diagonal both writes hit the same
  // entry, giving a unit normal strain; off it they give an engineering shear of 2.
  std::vector<std::array<std::array<double, 3>, 3>> dirs;
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) {
      std::array<std::array<double, 3>, 3> g{};
      g[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 1.0;
      g[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = 1.0;
      dirs.push_back(g);
    }
  // Taken before the skew directions are appended, so it stays 6 and later limits the elastic
  // comparison to pure strains.
  const std::size_t strain_dirs = dirs.size();
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j) {
      std::array<std::array<double, 3>, 3> g{};
      g[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 1.0;
      g[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = -1.0;
      dirs.push_back(g);
    }
  enum class path { loading, unloading, reloading };
  for (double hardening : {0.0, 1000.0}) {
    for (path how : {path::loading, path::unloading, path::reloading}) {
      SCOPED_TRACE(::testing::Message() << "H " << hardening << " path " << static_cast<int>(how));
      one_element(type_named("C3D8"), e_mod, 0.3);
      set_material(1, 1.0, "J2");
      auto& mt = db.material_table;
      // Two table points, stress 250 at plastic strain 0 and 250 + H at 1, make a straight line of
      // slope H; H = 0 is perfect plasticity.
      db.n_plastic_item = 2;
      mt.mat_plastic_stress.allocate(2, 250.0);
      mt.mat_plastic_strain.allocate(2, 0.0);
      mt.mat_plastic_stress(2) = 250.0 + hardening;
      mt.mat_plastic_strain(2) = 1.0;
      mt.mat_plastic_start(1) = 1;
      mt.mat_plastic_count(1) = 2;
      mt.mat_yield0(1) = 250.0;
      int ierr = -1;
      kor::element_state_begin_trial(ierr);
      ASSERT_EQ(ierr, 0);
      // The elastic trial stress of the full load is about 825 von Mises against a yield stress of
      // 250, so it yields. Going back to 0.6 changes the stress by about 330, which reverses it
      // from 250 to about 80 and stays elastic; going on to 1.3 adds about 248 and yields again.
      double target[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          target[i][j] = how == path::unloading   ? 0.6 * load[i][j]
                         : how == path::reloading ? 1.3 * load[i][j] + turn[i][j]
                                                  : load[i][j];
      if (how != path::loading) { // the yielded state becomes the start of the increment
        fint_from_trial_start(linear_field(1, load, none), ierr);
        ASSERT_EQ(ierr, 0);
        kor::element_state_begin_trial(ierr);
        ASSERT_EQ(ierr, 0);
      }
      // Read after the last begin_trial and before the target is evaluated, so the later
      // comparison shows whether this increment itself added plastic strain.
      const double eqps_start = db.integration_point_state.statev(1, 1);
      const std::vector<double> u_target = linear_field(1, target, none);
      fint_from_trial_start(u_target, ierr);
      ASSERT_EQ(ierr, 0);
      EXPECT_EQ(db.integration_point_state.statev(1, 1) > eqps_start, how != path::unloading);
      const element_matrix m = stiffness_of(1, ierr);
      ASSERT_EQ(ierr, 0);
      std::vector<std::vector<double>> motions;
      for (const auto& g : dirs) {
        double d[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            d[i][j] = g[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
        motions.push_back(linear_field(1, d, none));
      }
      // A motion that is not a linear field, so the integration points see different strains and
      // errors that cancel under homogeneous ones can show.
      std::vector<double> uneven(u_target.size());
      for (std::size_t k = 0; k < uneven.size(); ++k)
        uneven[k] = std::sin(1.3 * static_cast<double>(k + 1));
      motions.push_back(uneven);
      for (const std::vector<double>& d : motions) {
        // Small against strains of about 1e-3, so both sides of the difference stay on the same
        // yielding or elastic branch; the central form leaves an error of order h squared.
        const double h = 1e-7;
        std::vector<double> up(d.size()), um(d.size());
        for (std::size_t k = 0; k < d.size(); ++k) {
          up[k] = u_target[k] + h * d[k];
          um[k] = u_target[k] - h * d[k];
        }
        const std::vector<double> fp = fint_from_trial_start(up, ierr);
        ASSERT_EQ(ierr, 0);
        const std::vector<double> fm = fint_from_trial_start(um, ierr);
        ASSERT_EQ(ierr, 0);
        const std::vector<double> kd = k_times(m, d);
        for (std::size_t k = 0; k < kd.size(); ++k) {
          EXPECT_NEAR(kd[k], (fp[k] - fm[k]) / (2.0 * h), 1e-6 * e_mod) << "entry " << k;
        }
      }
      // The yielding element is told apart from an elastic one; the unloading
      // one strains as an elastic one (its turned start stress aside).
      one_element(type_named("C3D8"), e_mod, 0.3);
      // The element was rebuilt as elastic with the same geometry, while m still holds the matrix
      // of the J2 state, so the two can be compared directly.
      const element_matrix el = stiffness_of(1, ierr);
      ASSERT_EQ(ierr, 0);
      double gap = 0.0;
      for (std::size_t k = 0; k < strain_dirs; ++k) {
        const std::vector<double> a = k_times(m, motions[k]), b = k_times(el, motions[k]);
        for (std::size_t r = 0; r < a.size(); ++r)
          gap = std::max(gap, std::abs(a[r] - b[r]));
      }
      // Thresholds far apart: unloading must match the elastic matrix to rounding, while a
      // yielding one must differ by more than a tenth of the largest entry.
      if (how == path::unloading)
        EXPECT_LT(gap, 1e-9 * max_abs_entry(el));
      else
        EXPECT_GT(gap, 0.1 * max_abs_entry(el));
    }
  }
}

// A value of 1 in the fourth state variable marks a point as failed. With all points failed the
// fully integrated brick has no stiffness left, whereas the reduced one still carries its
// hourglass term.
TEST_F(solid_stiffness, failed_points_add_nothing_but_the_dof_list_is_full) {
  struct row {
    const char* type;
    bool zero_matrix;
  };
  for (const row r : {row{"C3D8", true}, row{"C3D8R", false}}) {
    SCOPED_TRACE(r.type);
    one_element(type_named(r.type));
    int ierr = -1;
    // The state arrays must exist before the loop writes into them, and their column count is the
    // loop's limit.
    kor::element_state_ensure(ierr);
    ASSERT_EQ(ierr, 0);
    for (std::size_t q = 1; q <= db.integration_point_state.statev.ncol(); ++q)
      db.integration_point_state.statev(4, static_cast<std::int64_t>(q)) = 1.0;
    const element_matrix m = stiffness_of(1, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(m.n, 24);
    for (int a = 1; a <= 8; ++a)
      for (int c = 1; c <= 3; ++c)
        EXPECT_EQ(m.dofs(3 * (a - 1) + c), db.dof_table.dof_id(c, a));
    // Only the hourglass term is left.
    EXPECT_EQ(max_abs_entry(m) == 0.0, r.zero_matrix);
    if (!r.zero_matrix) {
      EXPECT_GT(m(1, 1), 0.0);
    }
  }
}

// Failing complementary sets of points splits the matrix into parts that must add up to the whole.
// This would break if a point read another point's state, since the wrong part would drop out.
TEST_F(solid_stiffness,
       each_point_reads_its_own_stored_state_and_only_the_leading_block_is_written) {
  one_element(type_named("C3D8"));
  // A non-affine brick, so the points carry different volumes.
  db.node_table.coord0(1, 7) += 0.3;
  db.node_table.coord0(2, 7) += 0.2;
  db.node_table.coord0(3, 7) += 0.25;
  int ierr = -1;
  // Taken before element_state_ensure is called, as the reference for the matrices computed with
  // stored state.
  const element_matrix stateless = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  kor::element_state_ensure(ierr);
  ASSERT_EQ(ierr, 0);
  const std::int64_t first = db.integration_point_state.elem_gp_start(1);
  ASSERT_EQ(db.integration_point_state.elem_ngp(1), 8);
  // With true only point 3 is failed; with false every point except 3 is. For gp = 5 and false, (5
  // == 3) == false holds, so that point gets 1. The element's points sit in consecutive columns
  // starting at first.
  auto fail_points = [&](bool only_point_3) {
    for (std::int64_t gp = 1; gp <= 8; ++gp)
      db.integration_point_state.statev(4, first + gp - 1) =
          ((gp == 3) == only_point_3) ? 1.0 : 0.0;
  };
  // A zero state is the stateless tangent.
  const element_matrix all_alive = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  // Point 3 failed, then every point but point 3 failed: the two parts add up.
  fail_points(true);
  const element_matrix without_3 = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  fail_points(false);
  const element_matrix only_3 = stiffness_of(1, ierr);
  ASSERT_EQ(ierr, 0);
  const double scale = max_abs_entry(stateless);
  EXPECT_GT(max_abs_entry(only_3), 1e-3 * scale);
  // Point 3 alone: u^T K u of a uniform strain is w3 detJ3 eps . D eps, with
  // w3 detJ3 taken from the rule and the shape functions.
  {
    // Room for 27 points with three coordinates each. Point 3 therefore has its coordinates at
    // xi[6] to xi[8] and its weight at w[2].
    std::array<double, 81> xi{};
    std::array<double, 27> w{};
    int np = 0;
    kor::quadrature_get_rule("C3D8", 27, np, xi, w, ierr);
    ASSERT_EQ(ierr, 0);
    std::array<double, 20> nsh{};
    std::array<double, 60> dn{};
    kor::shape_evaluate("C3D8", &xi[6], nsh, dn, ierr);
    ASSERT_EQ(ierr, 0);
    // Entry j[c][r] is the derivative of coordinate c by natural direction r. Its determinant
    // differs from point to point on this distorted brick, so a mix-up of points changes the
    // expected work.
    double j[3][3] = {};
    for (int a = 1; a <= 8; ++a)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          j[c][r] += dn[static_cast<std::size_t>(3 * (a - 1) + r)] * db.node_table.coord0(c + 1, a);
    const double detj = j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1]) -
                        j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0]) +
                        j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]);
    const double eps = 1e-3;
    const double g[3][3] = {{eps, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const double none[3] = {};
    const std::vector<double> u = linear_field(1, g, none);
    const std::vector<double> f = k_times(only_3, u);
    double work = 0.0;
    for (std::size_t i = 0; i < u.size(); ++i)
      work += f[i] * u[i];
    // Uniaxial strain stiffness, 210000 * 0.7 / (1.3 * 0.4) = 282692.3. Only the xx strain is
    // nonzero, so no other constant enters the work.
    const double c11 = young * (1 - poisson) / ((1 + poisson) * (1 - 2 * poisson));
    EXPECT_NEAR(work, w[2] * detj * c11 * eps * eps, 1e-10 * std::abs(work));
  }
  // The all-alive matrix repeats the same sums and must match exactly; the two partial matrices
  // add the points in another order, so they are allowed rounding.
  for (int j = 1; j <= 24; ++j)
    for (int i = 1; i <= 24; ++i) {
      ASSERT_EQ(all_alive(i, j), stateless(i, j));
      ASSERT_NEAR(without_3(i, j) + only_3(i, j), stateless(i, j), 1e-12 * scale);
    }

  // Sentinels outside the leading block and past the list stay.
  element_matrix m;
  // The fill also covers the leading block. As points other than 3 are still failed, the last
  // check against only_3 shows that old contents are overwritten and not added to.
  m.k.fill(-7.0);
  m.dofs.fill(-7);
  kor::solid_linear_stiffness(1, m.dofs, m.n, m.k, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(m.k(25, 1), -7.0);
  EXPECT_EQ(m.k(1, 25), -7.0);
  EXPECT_EQ(m.dofs(25), -7);
  EXPECT_EQ(m.k(24, 24), only_3(24, 24));
}

TEST_F(solid_stiffness, faults_are_reported_with_their_code_and_message) {
  struct row {
    const char* what;
    // Changes one thing, in the arguments or in the global model, just before the call. The
    // lambdas capture nothing, which lets them convert to this plain function pointer.
    void (*spoil)(int& elem, element_matrix& m);
    int code;
    const char* message;
  };
  // The base model is one C3D8 with 8 nodes and 24 dofs, so element 2, node 9 and a buffer of 23
  // each miss the limit by one.
  const row rows[] = {
      {"element 0", [](int& e, element_matrix&) { e = 0; }, 2000,
       "linear stiffness element index is out of range"},
      {"element nelem + 1", [](int& e, element_matrix&) { e = 2; }, 2000,
       "linear stiffness element index is out of range"},
      {"23-entry dof list", [](int&, element_matrix& m) { m.dofs.allocate(23, 0); }, 9000,
       "linear stiffness dof buffer is too small"},
      {"23-row matrix", [](int&, element_matrix& m) { m.k.allocate(23, 60, 0.0); }, 9000,
       "linear stiffness matrix buffer is too small"},
      {"23-column matrix", [](int&, element_matrix& m) { m.k.allocate(60, 23, 0.0); }, 9000,
       "linear stiffness matrix buffer is too small"},
      {"no dof table", [](int&, element_matrix&) { db.dof_table.dof_id.release(); }, 9000,
       "linear stiffness requires assigned dof_id table"},
      {"node 0", [](int&, element_matrix&) { db.element_table.elem_conn(3, 1) = 0; }, 2000,
       "linear stiffness element references invalid node"},
      {"node nnode + 1", [](int&, element_matrix&) { db.element_table.elem_conn(8, 1) = 9; }, 2000,
       "linear stiffness element references invalid node"},
      {"inactive dof", [](int&, element_matrix&) { db.dof_table.dof_id(2, 5) = 0; }, 2000,
       "linear stiffness element has inactive translation dof"},
      {"mirrored element",
       [](int&, element_matrix&) {
         // Exchanging the lower and upper face reverses the natural z direction, which makes the
         // determinant negative while the shape stays the same.
         for (int a = 1; a <= 4; ++a)
           std::swap(db.element_table.elem_conn(a, 1), db.element_table.elem_conn(a + 4, 1));
       },
       2000, "linear stiffness element has non-positive Jacobian"},
      {"flat element",
       [](int&, element_matrix&) {
         // With all nodes in the plane z = 0 the determinant is 0, not negative, so this row
         // expects the singular message instead of the non-positive one.
         for (int a = 1; a <= 8; ++a)
           db.node_table.coord0(3, a) = 0.0;
       },
       2000, "linear stiffness element Jacobian is singular"},
      {"no material", [](int&, element_matrix&) { db.element_table.elem_mat(1) = 0; }, 3000,
       "invalid material index for elastic tangent"},
      {"shell type", [](int&, element_matrix&) { db.element_table.elem_type(1) = "S4"; }, 2000,
       "linear stiffness element type is not implemented"},
      {"seven nodes", [](int&, element_matrix&) { db.element_table.elem_nnode(1) = 7; }, 2000,
       "linear stiffness element node count does not match its type"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The model is rebuilt for each row, so damage from one fault does not carry over into the
    // next.
    one_element(type_named("C3D8"));
    int elem = 1;
    element_matrix m;
    r.spoil(elem, m);
    int ierr = -1;
    kor::solid_linear_stiffness(elem, m.dofs, m.n, m.k, ierr);
    // The code must come back through ierr and also be recorded with its message as the last
    // error.
    EXPECT_EQ(ierr, r.code);
    EXPECT_EQ(kor_test::last_error_code(), r.code);
    EXPECT_EQ(kor_test::last_error_message(), r.message);
  }
}

TEST_F(solid_stiffness, dof_list_overflow_and_small_helpers) {
  one_element(type_named("C3D8"));
  array1<int> dofs(60, 0);
  int ierr = -1;
  // Capacity 23 is one short of the 24 dofs needed. The list is filled up to the limit, entry 23
  // being the second dof of node 8 (3 * 7 + 2), and entry 24 must stay untouched although the
  // array has room.
  kor::fill_solid_dofs(1, dofs, 23, ierr);
  EXPECT_EQ(ierr, 9000);
  EXPECT_EQ(kor_test::last_error_message(), "linear stiffness dof list overflow");
  EXPECT_EQ(dofs(23), db.dof_table.dof_id(2, 8));
  EXPECT_EQ(dofs(24), 0);

  const std::array<double, 3> ex{1, 0, 0}, ey{0, 1, 0};
  std::array<double, 3> c{};
  kor::cross3_linear(ex, ey, c);
  EXPECT_EQ(c, (std::array<double, 3>{0, 0, 1}));

  // a ainv = I for a nonsymmetric matrix.
  const std::array<double, 9> a{2, 1, 0.5, -1, 3, 0.25, 0.3, -0.7, 4};
  std::array<double, 9> ainv{};
  double det = 0.0;
  kor::inverse3(a, ainv, det, ierr);
  ASSERT_EQ(ierr, 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Both arrays are read with the same layout. As a is not symmetric, an inverse returned
      // transposed would not give the identity.
      double s = 0.0;
      for (int k = 0; k < 3; ++k)
        s += a[static_cast<std::size_t>(3 * k + i)] * ainv[static_cast<std::size_t>(3 * j + k)];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
}

} // namespace
