// kor_shell_finite_element: the finite-rotation S4 shell element.
//
// The element itself (directors following the nodal rotation quaternions,
// strains by automatic differentiation) is not part of this build. Its
// stiffness entry exists so that the implicit paths route an S4 shell under
// the finite-strain request to it and fail clearly, never with a
// small-strain matrix in its place. No state.
#pragma once

#include "base/kor_array.hpp"

namespace kor {

// Consistent tangent of a finite-rotation S4 element: 24 equation numbers
// (six per node) and the leading 24 x 24 block of ke. Not available in this
// build: fails with 9000 "finite-rotation S4 element is not available",
// leaving elem_dofs, n_elem_dof and ke as the caller passed them.
void shell4_finite_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                             int& ierr);

} // namespace kor
