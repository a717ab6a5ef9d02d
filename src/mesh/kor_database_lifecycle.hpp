// kor_database_lifecycle: default-fill and release of the whole model database.
//
// Initialisation gives every array of the store that has storage its default
// value and changes no count; finalisation releases every array and sets every
// count to 0, leaving the empty database of program start. Both walk the
// tables in a fixed order, act only on arrays that have storage, cannot fail,
// and may be called any number of times.
#pragma once

namespace kor {

// Default-fills the tables that have storage; counts unchanged; ierr = 0.
void database_initialize_storage(int& ierr);

// Releases every table and sets every count to 0; ierr = 0.
void database_finalize_storage(int& ierr);

// Releases the node, element, DOF, global-vector, integration-point,
// shell-layer, shell-rotation and set arrays that have storage; changes no
// count.
void database_free_model_arrays();

// Default-fills the node, element, DOF, global-vector, shell-layer,
// shell-rotation and set arrays that have storage: numbers 0, texts blank, every
// rotation the identity quaternion (1, 0, 0, 0). The per-element point map
// (elem_gp_start, elem_ngp) and the per-point stress, strain, statev and
// shell_resultant keep their values.
void database_init_model_arrays();

} // namespace kor
