#include "element/kor_shell_finite_element.hpp"

#include "base/kor_error.hpp"

namespace kor {

void shell4_finite_stiffness(int elem, array1<int>& elem_dofs, int& n_elem_dof, array2<double>& ke,
                             int& ierr) {
  (void)elem;
  (void)elem_dofs;
  (void)n_elem_dof;
  (void)ke;
  // The same text as the internal-force driver gives for this element.
  error_set(kor_err_internal, "finite-rotation S4 element is not available", ierr);
}

} // namespace kor
