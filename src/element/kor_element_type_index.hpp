// kor_element_type_index: an element type as a small integer, for the dispatch
// of the quadrature and shape-function kernels. The name is canonicalised by
// the element catalogue; the integer is the type's row in element_type_table.
// Internal to src/element.
#pragma once

#include <string>
#include <string_view>

#include "mesh/kor_element_topology.hpp"

namespace kor::element_detail {

// Rows of element_type_table, 1-based; 0 for a name outside the table.
enum type_index : int {
  type_unknown = 0,
  type_c3d4,
  type_c3d8,
  type_c3d8r,
  type_c3d10,
  type_c3d20,
  type_s3,
  type_s4,
  type_s4r,
  type_s6,
  type_s8
};

static_assert(element_type_table.size() == 10 && element_type_table[0].name == "C3D4" &&
              element_type_table[4].name == "C3D20" && element_type_table[9].name == "S8");

// Canonicalises type_name (2000 "unsupported Abaqus element type" when it is
// outside the table) and returns its row.
inline type_index element_type_index(std::string_view type_name, int& ierr) {
  std::string canonical;
  element_canonical_name(type_name, canonical, ierr);
  if (ierr != 0) return type_unknown;
  for (std::size_t i = 0; i < element_type_table.size(); ++i) {
    if (element_type_table[i].name == canonical) return static_cast<type_index>(i + 1);
  }
  return type_unknown;
}

} // namespace kor::element_detail
