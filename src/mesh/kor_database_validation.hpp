// kor_database_validation: the checks run over the model database after the
// deck is read and before any analysis uses it.
//
// database_validate_model_storage runs thirteen steps in a fixed order:
//    1 materials                  8 springs and dashpots (Robin entries)
//    2 sections, composite layers 9 constraint equations
//    3 element coverage          10 surfaces, analytical surfaces included
//    4 amplitudes                11 contact properties
//    5 prescribed displacements  12 contact property values into the pairs
//    6 concentrated loads        13 rigid planes, then contact pairs
//    7 distributed loads
// Each step walks its table in row order, all checks of one row before the
// next row; the first failing check anywhere sets the error store with its
// code and fixed message (no name or id of the row in it, but for the
// target a boundary, load or distributed load names when it is not found)
// and ends the whole validation; database_validation_failed_row tells the
// row. Codes: 3000 for every material check, 2000 for an unsupported element
// type or node count, 1000 for everything else.
//
// Validation also completes the model, and only there writes it:
//  - a "SHELL_COMPOSITE" section gets its thickness as the sum of its layers
//    (any given thickness is replaced), each layer its material row, and a
//    blank section material the first layer's material name;
//  - a contact pair that names a property takes each of its six values
//    (penalty, damping, search, friction, friction regularisation,
//    augmentation) from the property where the pair gave none and the
//    property did; no flag changes, so a rerun copies the same values.
// What was written before a failure stays. A rerun over unchanged tables
// writes the same values and gives the same result.
//
// Comparisons: a text is blank when empty without trailing blanks; types,
// labels and model codes compare without trailing blanks, exactly and
// case-sensitively. A numeric check fails only when its comparison holds, so
// a value that is not a number passes. "Tiny" is the smallest positive normal
// double.
#pragma once

#include <string>
#include <string_view>

namespace kor {

// Steps 1 to 13 (entered through database_validate_model of kor_database) in order; returns the
// status of the first failing step.
void database_validate_model_storage(int& ierr);

// The table row whose check failed in the latest validation (kind none when
// it passed, or when the failing check belongs to no single row of these
// tables), so that the caller that knows where each row came from (the deck
// reader) can point at its line.
enum class model_row_kind {
  none,
  material,
  section,
  boundary,
  cload,
  dload,
  element,
  surface_item,
  contact_pair,
  friction, // a contact property's *FRICTION data line
  nset_item,
  cyclic_pair,  // a *CYCLIC SYMMETRY data line, by pair
  section_layer // a composite *SHELL SECTION layer line, by layer position
};
struct model_row_ref {
  model_row_kind kind = model_row_kind::none;
  int row = 0;
};
model_row_ref database_validation_failed_row();
// For a check of the built model that runs after the validation: the row
// whose fault it reports.
void database_validation_set_failed_row(model_row_ref row);

// Step 1 and its parts for material row mat (1..n_material).
void validate_materials(int& ierr);
// Name, density and elastic constants. A density not given (0) is refused
// only where the deck itself needs it (a gravity load in the model, plastic
// heating of the material): statics and buckling use no mass. A negative
// one is always refused.
void validate_material_base(int mat, int& ierr);
// Every material's density is positive (3000 "material density must be
// positive", with the material as the failed row): what an analysis that
// uses mass checks before it builds the mass.
void validate_material_densities(int& ierr);
void validate_material_plastic(int mat, int& ierr);
void validate_j2_material(int mat, int& ierr);
void validate_jc_material(int mat, int& ierr);
void validate_sde_material(int mat, int& ierr);
void validate_material_failure(int mat, int& ierr);

void validate_sections(int& ierr);         // step 2, completing composite sections
void validate_element_coverage(int& ierr); // step 3
// Step 3's first part: every element's type is supported and its node count
// is its type's.
void validate_element_nodes(int& ierr);
// Its message for element id of type (canonical) with nnode nodes: "C3D8
// element 1 has 4 nodes where its type has 8: an element's nodes go on one
// line" (other programs write long node lists over several lines).
std::string element_node_count_fault(std::string_view type, int id, int nnode);
void validate_amplitudes(int& ierr);    // step 4
void validate_boundary_data(int& ierr); // step 5
void validate_cload_data(int& ierr);    // step 6
void validate_dload_data(int& ierr);    // step 7
void validate_robin_data(int& ierr);    // step 8
void validate_mpc_data(int& ierr);      // step 9
void validate_surface_data(int& ierr);  // step 10
// The checks of analytical surface surface_id (1..n_surface).
void validate_analytical_surface(int surface_id, int& ierr);
void validate_contact_properties(int& ierr);   // step 11
void apply_contact_pair_properties(int& ierr); // step 12
void validate_contact_data(int& ierr);         // step 13: planes, then pairs
void validate_contact_planes(int& ierr);
void validate_contact_pairs(int& ierr);

// Target predicates. A target whose first free-format item is a 32-bit
// integer names an external node or element id; any other text names a set
// (so a set whose name is only digits is never found through a target).
// "ALL" and "all" stand for the whole model where a predicate accepts them;
// predicates that accept them work on the target cut to 80 characters with
// leading blanks removed. None fails or writes.
bool elem_or_elset_exists(std::string_view target);
bool node_or_nset_exists(std::string_view target);
// Blank, "ALL", "all", or a node id or node set.
bool contact_target_exists(std::string_view target);
// Not blank, and "ALL", "all", or a node id or node set.
bool node_or_nset_or_all_exists(std::string_view target);
// node_or_nset_or_all_exists, or a "NODE" surface.
bool contact_plane_slave_ok(std::string_view target);
// Blank, "ALL", "all", a surface, or an element id or element set.
bool contact_surface_target_exists(std::string_view target);
// The target names a surface of type "ANALYTICAL" / "NODE".
bool contact_target_is_analytic(std::string_view target);
bool contact_target_is_node_surface(std::string_view target);

} // namespace kor
