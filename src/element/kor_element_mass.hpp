// kor_element_mass: the lumped (diagonal) mass of the model.
//
// Fills mass_diag of the model database, one entry per equation, which must
// already exist. Each active element's mass is shared equally among its n
// nodes, integrated over the reference coordinates coord0 with the element's
// own quadrature rule:
//   solid: translations 1-3 get rho V / n
//   shell: translations 1-3 get m A / n, rotations 4-6 get I A / n, with
//          m = rho t and I = rho t^3 / 12 for a single-material section, and
//          for a "SHELL_COMPOSITE" section the sums over its layers, bottom up
//          on a stack centred on the mid-surface:
//          m = sum rho_l t_l, I = sum rho_l (z_top^3 - z_bot^3) / 3.
// A component without an equation is skipped; shared nodes sum their elements.
#pragma once

namespace kor {

// Recomputes the whole mass vector. Every material must have a density
// first (validate_material_densities: 3000 "material density must be
// positive", the material as the failed row). The first failing element
// stops the loop; the vector then holds the contributions of the elements
// before it.
void element_compute_lumped_mass(int& ierr);

// The equal shares of one active element: the mass of each node's
// translations and (shells; 0 for solids) the rotary inertia of each node's
// rotations. The checks and messages of element_compute_lumped_mass.
void element_lumped_mass_shares(int elem, double& nodal_mass, double& nodal_inertia, int& ierr);

// V = sum_gp w det J, J(i, j) = sum_a dN_a/dxi_i x_a(j) on coord0.
// 2000 "solid element has non-positive Jacobian", "solid element has
// non-positive volume".
void solid_volume_by_quadrature(int elem, double& volume, int& ierr);

// A = sum_gp w |g1 x g2|, g_k = sum_a dN_a/dxi_k x_a on coord0.
// 2000 "shell element has non-positive surface Jacobian", "shell element has
// non-positive area".
void shell_area_by_quadrature(int elem, double& area, int& ierr);

// Adds the value to components 1-3 (translational) or 4-6 (rotational) of
// every node of the element that has an equation there.
void add_translational_mass(int elem, double nodal_mass);
void add_rotational_mass(int elem, double nodal_inertia);

} // namespace kor
