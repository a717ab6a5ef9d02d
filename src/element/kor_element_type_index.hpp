// kor_element_type_index: an element type as a small integer, for the dispatch
// of the quadrature and shape-function kernels. The name is canonicalised by
// the element catalogue; the integer is the type's row in element_type_table.
// Internal to src/element.
#pragma once

#include <string_view>

#include "base/kor_error.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor::element_detail {

// Rows of element_type_table, 1-based; 0 for a name outside the table.
using type_index = element_type_code;
inline constexpr type_index type_unknown = elem_type_unknown, type_c3d4 = elem_type_c3d4,
                            type_c3d8 = elem_type_c3d8, type_c3d8r = elem_type_c3d8r,
                            type_c3d10 = elem_type_c3d10, type_c3d20 = elem_type_c3d20,
                            type_s3 = elem_type_s3, type_s4 = elem_type_s4, type_s4r = elem_type_s4r,
                            type_s6 = elem_type_s6, type_s8 = elem_type_s8;

// Canonicalises type_name (2000 "unsupported Abaqus element type" when it is
// outside the table) and returns its row.
inline type_index element_type_index(std::string_view type_name, int& ierr) {
  const type_index type = element_type_code_of(type_name);
  if (type == type_unknown) {
    error_set(kor_err_mesh, "unsupported Abaqus element type", ierr);
    return type_unknown;
  }
  ierr = kor_success;
  return type;
}

} // namespace kor::element_detail
