/*
 * Computes the 18 x 18 stiffness of a flat three-node shell from a single sample at the centroid.
 * The frame and in-plane coordinates come first, the shape derivatives follow from them, and these
 * feed the membrane matrix while the coordinates feed the plate field. Contributions are summed in
 * a local matrix with five DOFs per node, and the last call takes it to the six global DOFs per
 * node together with the drilling term. The steps pass faults along through ierr, which is tested
 * before the next step uses their results.
 */
#include "element/kor_shell3_stiffness.hpp"

#include <array>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "element/kor_shell_element_map.hpp"
#include "element/kor_shell_stiffness.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

constexpr shell_frame_texts s3_texts{"S3 stiffness has coincident first edge nodes",
                                     "S3 stiffness local basis is singular",
                                     "S3 stiffness has non-positive Jacobian"};

} // namespace

void shell3_basis_linear(int elem, shell_frame& basis, shell3_xloc_linear& xloc, int& ierr) {
  shell_frame_linear<3>(elem, 3, false, s3_texts, basis, xloc, ierr);
}

void shell3_shape_xy_linear(const shell3_xloc_linear& xloc, std::span<double, 3> nshape,
                            std::span<double, 3> dndx, std::span<double, 3> dndy, double& detj,
                            int& ierr) {
  // The sample is at r = s = 1/3, where 1 - r - s, r and s are equal. The derivatives below are
  // constant over the triangle, so the choice of point affects the values alone.
  for (double& n : nshape)
    n = 1.0 / 3.0;
  constexpr double dndr[3] = {-1.0, 1.0, 0.0};
  constexpr double dnds[3] = {-1.0, 0.0, 1.0};
  shell_frame_derivatives(3, xloc.a, dndr, dnds, dndx.data(), dndy.data(), detj, s3_texts.jacobian,
                          ierr);
}

void shell3_linear_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                             int& ierr) {
  constexpr int nlocal = 3;
  constexpr int ngdof = 18;
  // Set ahead of the checks, so the caller gets 18 even when the call fails.
  n_elem_dof = ngdof;
  const element_table& et = db.element_table;
  if (elem < 1 || elem > db.nelem || !et.elem_nnode.in_range(elem)) {
    error_set(kor_err_mesh, "linear stiffness element index is out of range", ierr);
    return;
  }
  if (et.elem_nnode(elem) != nlocal) {
    error_set(kor_err_mesh, "S3 linear stiffness requires 3 nodes", ierr);
    return;
  }
  shell_elastic_section section;
  shell_stiffness_begin(
      elem, elem_dofs, ngdof, ke,
      {"S3 stiffness dof buffer is too small", "S3 stiffness matrix buffer is too small"}, section,
      ierr);
  if (ierr != 0) return;

  shell_frame basis;
  shell3_xloc_linear xloc;
  shell3_basis_linear(elem, basis, xloc, ierr);
  if (ierr != 0) return;
  std::array<double, nlocal> nshape, dndx, dndy;
  double detj = 0.0;
  shell3_shape_xy_linear(xloc, nshape, dndx, dndy, detj, ierr);
  if (ierr != 0) return;

  // The plate field is shaped by the elastic section, before the point's
  // layered tangent (where it has one) replaces the section matrices.
  shell3_plate plate;
  if (!shell3_plate_build(xloc, section.dben, section.dshr, plate)) {
    error_set(kor_err_mesh, s3_texts.jacobian, ierr);
    return;
  }
  // The four matrices are replaced in place, so the sums below use the tangent. coeff_mem is not
  // passed and keeps its elastic value for the drilling term.
  shell_apply_section_tangent(section.mat, shell_gp_index(elem, 1), section.dmem, section.dcpl,
                              section.dben, section.dshr, ierr);
  if (ierr != 0) return;

  shell_strain_matrix3 bmem, bben;
  shell_strain_matrix2 bshr;
  // Of the three matrices just bmem is used below; bending and shear take their means from
  // plate.bben and plate.bshr.
  shell_b_matrices(nlocal, nshape.data(), dndx.data(), dndy.data(), bmem, bben, bshr);
  // detj is twice the area: corners (0, 0), (2, 0), (0, 1) give detj = 2 and a weight of 1.
  const double weight = 0.5 * detj;

  shell_local_matrix klocal;
  shell_local_zero(5 * nlocal, klocal);
  shell_add_membrane_bending_stiffness(nlocal, weight, bmem, plate.bben, section.dmem,
                                       section.dcpl, section.dben, klocal);
  shell_add_shear_stiffness(nlocal, weight, plate.bshr, section.dshr, klocal);
  // The parts beyond the means on the point's section, as the hourglass of
  // the one-point quadrilateral.
  add_shell3_plate_high_stiffness(plate, section.dben, section.dshr, klocal);

  // The shear is not scaled: the sample records 1.
  shell_drilling drill;
  if (!shell3_drilling_build(xloc, basis, drill)) {
    error_set(kor_err_mesh, s3_texts.jacobian, ierr);
    return;
  }
  shell_element_map map;
  shell_element_map_build(elem, "S3", nlocal, basis, xloc.a, map, ierr);
  if (ierr != 0) return;
  shell_stiffness_finish(elem, nlocal, basis, klocal, drill, section.coeff_mem, weight, 1.0, ke,
                         &map);
  ierr = 0;
}

} // namespace kor
