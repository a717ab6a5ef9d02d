// kor_database_lifecycle: default-fill and release of the whole model database.
//
// Initialisation gives every array of the store that has storage its default
// value and changes no count; finalisation releases every array and sets every
// count to 0, leaving the empty database of program start. Both walk the
// tables in a fixed order, act only on arrays that have storage, cannot fail,
// and may be called any number of times.
#pragma once

namespace kor {

// Empties the friction history and the candidate cache, then default-fills
// the tables that have storage; counts unchanged; ierr = 0.
void database_initialize_storage(int& ierr);

// Empties the friction history, releases every table and sets every count to
// 0; ierr = 0.
void database_finalize_storage(int& ierr);

// Counts every initialisation and finalisation of the storage, so that a
// holder of data derived from a model (the contact facets) can tell a new one.
int database_storage_generation();

// Releases the node, element, DOF, global-vector, integration-point,
// shell-layer, shell-rotation, set and surface arrays that have storage; changes no
// count.
void database_free_model_arrays();

// Default-fills the node, element, DOF, global-vector, shell-layer,
// shell-rotation, set and surface arrays that have storage: numbers 0, texts blank
// (surface types "ELEMENT"), every rotation the identity quaternion
// (1, 0, 0, 0). The per-element point map (elem_gp_start, elem_ngp) and the
// per-point stress, strain, statev and shell_resultant keep their values.
void database_init_model_arrays();

// Releases the amplitude, section, section-layer, boundary, concentrated-load,
// distributed-load, spring and constraint arrays that have storage; changes no
// count.
void database_free_step_arrays();

// Default-fills the same arrays that have storage: texts blank, numbers 0,
// gravity directions (0, 0, 1); changes no count.
void database_init_step_arrays();

} // namespace kor
