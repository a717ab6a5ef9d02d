// kor_shape_functions: shape functions of the ten element types and their
// derivatives with respect to the natural coordinates (r, s, t).
//
// Output: nshape(i) = N_i, i = 1..20; dndr(k, i) = dN_i / d(natural k), 3 rows
// by 20 columns, column-major (column i belongs to node i). Both are cleared
// over all 20 nodes first, so entries beyond the type's node count are 0, and
// for shells (which use r and s and ignore t) the third row is 0. "C3D8R"
// evaluates as "C3D8" and "S4R" as "S4". Jacobians and physical gradients are
// the caller's work.
//
// Node numbering (corners, then mid-side nodes) and natural node positions:
//   C3D4  1 (0,0,0) 2 (1,0,0) 3 (0,1,0) 4 (0,0,1)
//   C3D10 corners as C3D4; 5 on 1-2, 6 on 2-3, 7 on 3-1, 8 on 1-4, 9 on 2-4, 10 on 3-4
//   C3D8  1 (-1,-1,-1) 2 (1,-1,-1) 3 (1,1,-1) 4 (-1,1,-1), 5..8 the same at t = 1
//   C3D20 corners as C3D8; 9 (0,-1,-1) 10 (1,0,-1) 11 (0,1,-1) 12 (-1,0,-1),
//         13..16 the same at t = 1, 17 (-1,-1,0) 18 (1,-1,0) 19 (1,1,0) 20 (-1,1,0)
//   S3    1 (0,0) 2 (1,0) 3 (0,1);  S6 corners as S3; 4 on 1-2, 5 on 2-3, 6 on 3-1
//   S4    1 (-1,-1) 2 (1,-1) 3 (1,1) 4 (-1,1);  S8 corners as S4; 5 (0,-1) 6 (1,0)
//         7 (0,1) 8 (-1,0)
//
// The caller owns the outputs (array1/array2 allocated once, or stack storage
// through the span form: nshape 20 reals, dndr 60 reals with dN_i/dk at
// dndr[3(i-1) + k-1]); nothing here allocates. No state.
#pragma once

#include <span>
#include <string_view>

#include "base/kor_array.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

// Length of the shape-function outputs: the most nodes of any element type.
inline constexpr int shape_max_nodes = 20;

// Natural derivatives of the eight C3D8/C3D8R shape functions at natural
// (r, s, t) into dndr(3 * (a-1) + k), the values shape_evaluate gives, without
// looking the type up: the brick kernels call it at every point of every step.
void shape_hex8_derivatives(const double* natural, double* dndr);

// natural: 3 reals (r, s, t); any point is accepted, also outside the domain.
// Fails 2000 "unsupported Abaqus element type" for an unknown type (outputs
// already cleared), 9000 when the outputs hold fewer than 20 nodes (untouched).
void shape_evaluate(std::string_view type_name, const double* natural, array1<double>& nshape,
                    array2<double>& dndr, int& ierr);
void shape_evaluate(std::string_view type_name, const double* natural, std::span<double> nshape,
                    std::span<double> dndr, int& ierr);
// The same for a type code (2000 "unsupported Abaqus element type" for
// elem_type_unknown).
void shape_evaluate(element_type_code type, const double* natural, std::span<double> nshape,
                    std::span<double> dndr, int& ierr);

} // namespace kor
