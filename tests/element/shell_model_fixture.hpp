// Small shell models for the section and internal-force tests: nodes placed
// in a plane, one elastic material and one shell section, DOFs numbered and
// the integration-point state built.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "element/kor_element_internal_shell.hpp"
#include "element_model_fixture.hpp"

namespace shell_fixture {

using kor::db;

inline constexpr double young = 200.0e9;
inline constexpr double poisson = 0.3;
inline constexpr double thick = 0.01;

struct shell_elem {
  std::string type;
  std::vector<int> nodes;
};

// Orthonormal plane axes a, b; a point (x, y) of the plane sits at x a + y b.
struct plane {
  std::array<double, 3> a{1.0, 0.0, 0.0};
  std::array<double, 3> b{0.0, 1.0, 0.0};
  std::array<double, 3> at(double x, double y) const {
    return {x * a[0] + y * b[0], x * a[1] + y * b[1], x * a[2] + y * b[2]};
  }
};
inline const plane flat{};
inline const plane tilted{{2.0 / 3.0, 2.0 / 3.0, 1.0 / 3.0}, {-2.0 / 3.0, 1.0 / 3.0, 2.0 / 3.0}};

inline void set_elastic(int m, double e, double nu, const std::string& model = "ELASTIC") {
  element_fixture::set_material(m, 7800.0, model);
  db.material_table.mat_e(m) = e;
  db.material_table.mat_nu(m) = nu;
}

// Builds the model; every element has material 1 and section 1 ("SHELL").
inline void build(const std::vector<std::array<double, 2>>& xy,
                  const std::vector<shell_elem>& elems, const plane& p = flat,
                  const std::string& model = "ELASTIC", int nmat = 1) {
  const int nnode = static_cast<int>(xy.size());
  const int nelem = static_cast<int>(elems.size());
  element_fixture::make_model(nnode, nelem, nmat, 1);
  for (int n = 1; n <= nnode; ++n) {
    const auto x = p.at(xy[n - 1][0], xy[n - 1][1]);
    element_fixture::set_node(n, x[0], x[1], x[2]);
  }
  for (int e = 1; e <= nelem; ++e) {
    kor::element_table& et = db.element_table;
    et.elem_id_ext(e) = e;
    et.elem_type(e) = elems[e - 1].type;
    et.elem_nnode(e) = static_cast<int>(elems[e - 1].nodes.size());
    et.elem_mat(e) = 1;
    et.elem_sec(e) = 1;
    for (std::size_t a = 0; a < elems[e - 1].nodes.size(); ++a)
      et.elem_conn(static_cast<int>(a) + 1, e) = elems[e - 1].nodes[a];
  }
  for (int m = 1; m <= nmat; ++m)
    set_elastic(m, young, poisson, model);
  element_fixture::set_section(1, "SHELL", thick);
  element_fixture::number_dofs();
}

// Material m perfectly plastic with yield stress sy: "J2" with one curve row,
// or "J2_JC" with A = sy and B = 0; failure at an accumulated plastic strain
// of eqps_fail when it is positive.
inline void set_perfectly_plastic(int m, double sy, double eqps_fail = 0.0,
                                  const std::string& model = "J2") {
  kor::material_table& t = db.material_table;
  db.n_plastic_item = 1;
  t.mat_plastic_stress.allocate(1, sy);
  t.mat_plastic_strain.allocate(1, 0.0);
  t.mat_plastic_model(m) = "J2";
  t.mat_plastic_start(m) = 1;
  t.mat_plastic_count(m) = 1;
  t.mat_yield0(m) = sy;
  if (model == "J2_JC") {
    t.mat_plastic_model(m) = model;
    t.mat_jc_a(m) = sy;
  }
  if (eqps_fail > 0.0) {
    t.mat_failure_model(m) = "EQPS";
    t.mat_eqps_fail(m) = eqps_fail;
  }
}

inline void ensure_state() {
  int ierr = -1;
  kor::element_state_ensure(ierr);
  ASSERT_EQ(ierr, 0);
}

// Sets the six components of a node (translations, rotations).
inline void set_u(int node, const std::array<double, 6>& q) {
  for (int c = 1; c <= 6; ++c) {
    const int eq = db.dof_table.dof_id(c, node);
    if (eq > 0) db.global_vectors.u(eq) = q[c - 1];
  }
}

inline double fint_at(int node, int c) {
  const int eq = db.dof_table.dof_id(c, node);
  return eq > 0 ? db.global_vectors.fint(eq) : 0.0;
}

// The kernel of the element's type; fint is cleared first when asked.
inline void internal_force(int elem, int& ierr) {
  const std::string& t = db.element_table.elem_type(elem);
  if (t == "S3")
    kor::shell3_internal_force(elem, 0.0, ierr);
  else if (t == "S6")
    kor::shell6_internal_force(elem, 0.0, ierr);
  else if (t == "S8")
    kor::shell8_internal_force(elem, 0.0, ierr);
  else
    kor::shell4_internal_force(elem, 0.0, ierr);
}

inline void all_internal_forces() {
  for (int k = 1; k <= db.ndof; ++k)
    db.global_vectors.fint(k) = 0.0;
  for (int e = 1; e <= db.nelem; ++e) {
    int ierr = -1;
    internal_force(e, ierr);
    ASSERT_EQ(ierr, 0) << element_fixture::last_message();
  }
}

} // namespace shell_fixture
