/*
 * Tests database_validate_model on one small valid model in the global db, then on many copies of
 * it with a few entries changed. build_valid_model fills the tables, a case alters them through a
 * function pointer, and validate runs the check and returns its code; the tests then compare code,
 * message, failed row or the values that validation wrote. The model is finalized and built anew
 * for each case, because changes stay in the global state and validation itself writes to the
 * tables. Validation stops at the first fault, so the order of its checks is part of what is
 * tested. The last test calls the target lookups directly.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "../support/last_error.hpp"
#include "base/kor_error.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_loads.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_validation.hpp"

namespace {

using kor::db;

// This and the accessors below return references into the global db, so a case can change the
// model in one line, and its lambda needs no capture and converts to a plain function pointer.
kor::material_table& mat() {
  return db.material_table;
}
kor::section_table& sec() {
  return db.section_table;
}
kor::section_layer_table& lay() {
  return db.section_layer_table;
}
kor::element_table& elm() {
  return db.element_table;
}
kor::amplitude_table& amp() {
  return db.amplitude_table;
}
kor::boundary_table& bc() {
  return db.boundary_table;
}
kor::concentrated_load_table& cl() {
  return db.concentrated_load_table;
}
kor::distributed_load_table& dl() {
  return db.distributed_load_table;
}
kor::robin_table& rob() {
  return db.robin_table;
}
kor::mpc_table& mpc() {
  return db.mpc_table;
}
kor::surface_table& srf() {
  return db.surface_table;
}
kor::contact_property_table& prop() {
  return db.contact_property_table;
}
kor::contact_plane_table& pln() {
  return db.contact_plane_table;
}
kor::contact_pair_table& pair() {
  return db.contact_pair_table;
}

// Vectors are stored by column: the first index is the component 1..3, the second the row of the
// table. It also serves for the load direction, which has the same layout.
void set_normal(kor::array2<double>& n, int col, double x, double y, double z) {
  n(1, col) = x;
  n(2, col) = y;
  n(3, col) = z;
}

// Smallest model that exercises every table: one C3D4 element (id 7) on
// nodes 101..104, node set NS = {101}, element set EALL = {7}; materials
// STEEL (elastic), J2MAT, JCMAT, SDE and SOIL (Mohr-Coulomb); a solid section
// and a two-layer composite section; one amplitude, load of each kind,
// spring, two-term constraint, rigid plane; surfaces ESURF (element), NSURF
// (node) and RIGID (analytical plane); property FRIC; pair 1 NSURF on RIGID
// inheriting FRIC's penalty, pair 2 ESURF on EALL with its own penalty.
void build_valid_model() {
  // The cases below rely on the rest of this model being valid, so a change here can alter which
  // fault validation meets first in them.
  int ierr = -1;
  // In order: 4 nodes, 1 element, 1 node set and 1 element set with 1 item each, 5 materials, 1
  // curve point, 2 sections, 1 amplitude with 3 points, and 1 each of the boundary and load rows.
  kor::database_allocate_model(4, 1, 1, 1, 1, 1, 5, 1, 2, 1, 3, 1, 1, 1, ierr);
  // A failed ASSERT leaves only this function. GoogleTest skips the test body if that happens
  // during SetUp, but a loop that calls this from a test body carries on.
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_sec_layers(2, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_robin(1, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_mpc(1, 2, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_contact(1, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_surfaces(3, 3, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_contact_pair(2, ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_contact_props(1, ierr);
  ASSERT_EQ(ierr, 0);

  for (int k = 1; k <= 4; ++k) {
    // The external ids 101..104 are kept apart from the rows 1..4. Connectivity holds rows, while
    // set items, targets and constraint nodes hold ids, so mixing the two up gives an unknown
    // node.
    db.node_table.node_id_ext(k) = 100 + k;
    elm().elem_conn(k, 1) = k;
  }
  elm().elem_id_ext(1) = 7;
  elm().elem_nnode(1) = 4;
  elm().elem_type(1) = "C3D4";
  // Material and section are given as table rows, here STEEL and the SOLID section; 0 means not
  // assigned and is rejected.
  elm().elem_mat(1) = 1;
  elm().elem_sec(1) = 1;

  kor::set_table& st = db.set_table;
  st.nset_name(1) = "NS";
  // Start and count mark the range of this set in the flat item list, counted from 1. Amplitudes,
  // constraint terms, layers and surface lines are addressed in the same way.
  st.nset_start(1) = 1;
  st.nset_count(1) = 1;
  st.nset_items(1) = 101;
  st.elset_name(1) = "EALL";
  st.elset_start(1) = 1;
  st.elset_count(1) = 1;
  st.elset_items(1) = 7;

  const char* names[] = {"STEEL", "J2MAT", "JCMAT", "SDE", "SOIL"};
  const char* models[] = {"ELASTIC", "J2", "J2_JC", "STRESS_DEPENDENT_ELASTIC", "MOHR_COULOMB"};
  // All five rows get the common elastic values, since density, modulus and Poisson ratio are
  // checked before the plastic model. The lines after the loop add what each model needs.
  for (int m = 1; m <= 5; ++m) {
    mat().mat_name(m) = names[m - 1];
    mat().mat_plastic_model(m) = models[m - 1];
    mat().mat_density(m) = 7800.0;
    mat().mat_e(m) = 2.0e11;
    mat().mat_nu(m) = 0.3;
  }
  // J2 needs a curve and a positive initial yield stress. The curve point itself stays at its
  // allocation default, which validation accepts.
  mat().mat_plastic_start(2) = 1;
  mat().mat_plastic_count(2) = 1;
  mat().mat_yield0(2) = 250.0e6;
  mat().mat_jc_a(3) = 300.0e6;
  mat().mat_jc_b(3) = 500.0e6;
  mat().mat_jc_n(3) = 0.3;
  mat().mat_jc_m(3) = 1.0;
  mat().mat_jc_tmelt(3) = 1700.0;
  // Switches on the rule that the melt temperature must exceed the room temperature: 1700 against
  // the default 293.15.
  mat().mat_temp_model(3) = "JOHNSON_COOK";
  // Both moduli must be positive, while the transition pressure may stay at its default of 0.
  mat().mat_sde_e_tension(4) = 1.0e9;
  mat().mat_sde_e_compression(4) = 2.0e9;
  mat().mat_mc_phi(5) = 0.5;
  mat().mat_mc_cohesion(5) = 1.0e4;
  mat().mat_mc_dilation(5) = 0.1;

  sec().section_type(1) = "SOLID";
  sec().section_elset_name(1) = "EALL";
  sec().section_material_name(1) = "STEEL";
  sec().section_type(2) = "SHELL_COMPOSITE";
  sec().section_elset_name(2) = "EALL";
  // Chosen unlike the layer sum of 0.1 + 0.2, so that a test can see validation replace it.
  sec().section_thickness(2) = 5.0;
  // The range must be set after database_allocate_sec_layers, because that call resets the ranges
  // of the sections to 0.
  sec().section_layer_start(2) = 1;
  sec().section_layer_count(2) = 2;
  lay().section_layer_material_name(1) = "STEEL";
  lay().section_layer_thickness(1) = 0.1;
  // The layers name two different materials, so a lookup that gave both the same row would be
  // noticed.
  lay().section_layer_material_name(2) = "J2MAT";
  lay().section_layer_thickness(2) = 0.2;

  amp().amp_name(1) = "RAMP";
  amp().amp_start(1) = 1;
  amp().amp_count(1) = 3;
  for (int k = 1; k <= 3; ++k) {
    // Gives the times 0, 1, 2, with values to match. Times may repeat but not fall.
    amp().amp_time(k) = k - 1.0;
    amp().amp_value(k) = k - 1.0;
  }

  // A target is text, either a node id or a set name. This row uses an id and the concentrated
  // load below a name, so both ways are covered.
  bc().bc_target(1) = "101";
  bc().bc_dof_start(1) = 1;
  bc().bc_dof_end(1) = 3;
  // Amplitudes are referred to by row. cload_amp is left at 0, which stands for no amplitude and
  // is accepted.
  bc().bc_amp(1) = 1;
  cl().cload_target(1) = "NS";
  cl().cload_dof(1) = 3;
  dl().dload_target(1) = "EALL";
  // GRAV needs a nonzero direction. None is set here, so the valid model relies on the direction
  // that the allocation puts in.
  dl().dload_label(1) = "GRAV";
  dl().dload_amp(1) = 1;

  rob().robin_target(1) = "NS";
  rob().robin_dof(1) = 1;
  // The damping stays 0, which is accepted because the stiffness is positive; only both being zero
  // is rejected.
  rob().robin_stiffness(1) = 1.0e3;

  mpc().mpc_start(1) = 1;
  mpc().mpc_count(1) = 2;
  mpc().mpc_penalty(1) = 1.0e6;
  // Terms 1 and 2 form the range that mpc_start and mpc_count describe. Their nodes are external
  // ids, not rows.
  mpc().mpc_node(1) = 101;
  mpc().mpc_node(2) = 102;
  mpc().mpc_dof(1) = 1;
  mpc().mpc_dof(2) = 1;
  mpc().mpc_coeff(1) = 1.0;
  mpc().mpc_coeff(2) = -1.0;

  const char* surfaces[] = {"ESURF", "NSURF", "RIGID"};
  const char* types[] = {"ELEMENT", "NODE", "ANALYTICAL"};
  const char* targets[] = {"EALL", "NS", "PLANE"};
  // Surface s has a single line, at row s, so the start, the owner and the row are the same number
  // here; surface_owner links the line back to its surface.
  for (int s = 1; s <= 3; ++s) {
    srf().surface_name(s) = surfaces[s - 1];
    srf().surface_type(s) = types[s - 1];
    srf().surface_start(s) = s;
    srf().surface_count(s) = 1;
    srf().surface_owner(s) = s;
    srf().surface_target(s) = targets[s - 1];
  }
  // Only the element surface gets a face label, since validation refuses one on node and
  // analytical surfaces.
  srf().surface_face(1) = "S1";
  // Column 3 belongs to RIGID, whose surface row and line row are both 3.
  set_normal(srf().surface_plane_normal, 3, 0.0, 0.0, 1.0);

  prop().contact_property_name(1) = "FRIC";
  prop().contact_property_penalty(1) = 1.0e5;
  // The flag tells a value that was given from one that is merely there. Pair 1 has no penalty of
  // its own and can take this one only while the flag is 1.
  prop().contact_property_penalty_set(1) = 1;
  prop().contact_property_friction(1) = 0.3;
  prop().contact_property_friction_set(1) = 1;

  pln().contact_target(1) = ""; // every node
  set_normal(pln().contact_normal, 1, 0.0, 0.0, 1.0);
  pln().contact_penalty(1) = 1.0e6;

  pair().contact_pair_slave(1) = "NSURF";
  pair().contact_pair_master(1) = "RIGID";
  pair().contact_pair_property(1) = "FRIC";
  pair().contact_pair_slave(2) = "ESURF";
  pair().contact_pair_master(2) = "EALL";
  pair().contact_pair_penalty(2) = 1.0e4;
  pair().contact_pair_penalty_set(2) = 1;
}

class database_validation : public ::testing::Test {
protected:
  // Validation needs a complete model, so each test starts from a fresh one on top of empty
  // tables.
  void SetUp() override {
    finalize();
    build_valid_model();
  }
  void TearDown() override { finalize(); }
  static void finalize() {
    int ierr = -1;
    kor::database_finalize(ierr);
    ASSERT_EQ(ierr, 0);
  }
};

// The stored error is cleared first, so that a message read afterwards belongs to this run and not
// to an earlier case.
int validate() {
  int ierr = -1;
  kor::error_clear(ierr);
  kor::database_validate_model(ierr);
  return ierr;
}

// The second run sees what the first one wrote, such as layer materials, the composite thickness
// and inherited contact values, so the results of validation must themselves pass validation.
TEST_F(database_validation, the_tiny_model_passes_and_passes_again) {
  EXPECT_EQ(validate(), 0) << kor_test::last_error_message();
  EXPECT_EQ(validate(), 0) << kor_test::last_error_message();
}

// A change to the valid model with the code and message it must lead to. fault only labels the
// case in the test output.
struct bad_model {
  const char* fault;
  void (*mutate)();
  int code;
  const char* message;
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// In the order validation meets them; a case with two faults shows that the
// first one met is the one reported.
const bad_model bad_models[] = {
    // materials
    {"no material, no element",
     [] {
       // Setting the count to 0 is enough, as validation goes by the counts and the arrays stay
       // allocated. The material message is expected, so the tables are checked before the missing
       // element would matter.
       db.n_material = 0;
       db.nelem = 0;
     },
     3000, "model has no material definitions"},
    {"blank material name", [] { mat().mat_name(1) = ""; }, 3000, "material is missing name"},
    {"density and modulus 0",
     [] {
       // Both values are bad, and the density message must win because density is checked before
       // the modulus.
       mat().mat_density(1) = 0.0;
       mat().mat_e(1) = 0.0;
     },
     3000, "material density must be positive"},
    {"modulus 0", [] { mat().mat_e(1) = 0.0; }, 3000, "elastic modulus must be positive"},
    {"nu 0.5", [] { mat().mat_nu(1) = 0.5; }, 3000, "Poisson ratio must be in (-1,0.5)"},
    {"nu -1", [] { mat().mat_nu(1) = -1.0; }, 3000, "Poisson ratio must be in (-1,0.5)"},
    {"lower-case plastic model", [] { mat().mat_plastic_model(1) = "elastic"; }, 3000,
     "unsupported plastic material model"},
    {"J2 without curve", [] { mat().mat_plastic_count(2) = 0; }, 3000,
     "plastic material has no plastic curve"},
    {"J2 yield 0", [] { mat().mat_yield0(2) = 0.0; }, 3000,
     "initial yield stress must be positive"},
    {"JC A 0", [] { mat().mat_jc_a(3) = 0.0; }, 3000, "Johnson-Cook A must be positive"},
    {"JC B < 0", [] { mat().mat_jc_b(3) = -1.0; }, 3000, "Johnson-Cook B must be non-negative"},
    {"JC n < 0", [] { mat().mat_jc_n(3) = -1.0; }, 3000, "Johnson-Cook n must be non-negative"},
    {"JC C < 0", [] { mat().mat_jc_c(3) = -1.0; }, 3000, "Johnson-Cook C must be non-negative"},
    {"JC rate 0", [] { mat().mat_jc_epsdot0(3) = 0.0; }, 3000,
     "Johnson-Cook reference strain rate must be positive"},
    {"JC m < 0", [] { mat().mat_jc_m(3) = -1.0; }, 3000, "Johnson-Cook m must be non-negative"},
    {"JC melt = room", [] { mat().mat_jc_tmelt(3) = mat().mat_jc_troom(3); }, 3000,
     "Johnson-Cook melt temperature must exceed room temperature"},
    {"JC chi > 1",
     [] {
       // The specific heat is given so that the range of the heat fraction is the only fault. The
       // limit itself, 1.0, is accepted in good_variants.
       mat().mat_jc_chi(3) = 1.0001;
       mat().mat_jc_cp(3) = 500.0;
     },
     3000, "inelastic heat fraction must be in [0,1]"},
    {"JC chi without cp", [] { mat().mat_jc_chi(3) = 0.5; }, 3000,
     "specific heat must be positive when heat fraction is active"},
    {"SDE tension 0", [] { mat().mat_sde_e_tension(4) = 0.0; }, 3000,
     "stress-dependent tensile elastic modulus must be positive"},
    {"SDE compression 0", [] { mat().mat_sde_e_compression(4) = 0.0; }, 3000,
     "stress-dependent compressive elastic modulus must be positive"},
    {"SDE transition < 0", [] { mat().mat_sde_transition(4) = -1.0; }, 3000,
     "stress-dependent elastic transition pressure must be non-negative"},
    {"MC friction angle 0", [] { mat().mat_mc_phi(5) = 0.0; }, 3000,
     "Mohr-Coulomb friction angle must be in (0,90deg)"},
    {"EQPS threshold 0", [] { mat().mat_failure_model(1) = "EQPS"; }, 3000,
     "EQPS failure threshold must be positive"},
    {"JC damage on J2",
     [] {
       // D1 is made positive so that the rule on D1 and D2 is met, and only the J2 plasticity of
       // material 2 is left to object to.
       mat().mat_failure_model(2) = "JOHNSON_COOK";
       mat().mat_jc_d1(2) = 1.0;
     },
     3000, "Johnson-Cook damage requires Johnson-Cook plasticity"},
    {"JC damage D1 = D2 = 0", [] { mat().mat_failure_model(3) = "JOHNSON_COOK"; }, 3000,
     "Johnson-Cook damage D1 or D2 must be positive"},
    {"material 1 bad failure model, material 2 density 0",
     [] {
       // Density is checked early in a row and the failure model late, so this message shows that
       // material 1 is checked to its end before material 2 is looked at.
       mat().mat_failure_model(1) = "BOGUS";
       mat().mat_density(2) = 0.0;
     },
     3000, "unsupported failure material model"},
    // sections
    {"no section", [] { db.n_section = 0; }, 1000, "model has no section definitions"},
    {"unknown section set", [] { sec().section_elset_name(1) = "NOPE"; }, 1000,
     "section references unknown element set"},
    {"composite without layers", [] { sec().section_layer_count(2) = 0; }, 1000,
     "composite shell section has no layer data"},
    {"composite range past the layers", [] { sec().section_layer_start(2) = 2; }, 1000,
     "composite shell section layer range is invalid"},
    {"composite range before the layers", [] { sec().section_layer_start(2) = 0; }, 1000,
     "composite shell section layer range is invalid"},
    {"layer thickness 0", [] { lay().section_layer_thickness(2) = 0.0; }, 1000,
     "composite shell layer thickness must be positive"},
    {"layer material unknown", [] { lay().section_layer_material_name(2) = "NOPE"; }, 1000,
     "composite shell layer references unknown material"},
    {"Mohr-Coulomb layer", [] { lay().section_layer_material_name(1) = "SOIL"; }, 1000,
     "composite shell layers support ELASTIC, J2 and J2_JC materials"},
    {"stress-dependent layer", [] { lay().section_layer_material_name(2) = "SDE"; }, 1000,
     "composite shell layers support ELASTIC, J2 and J2_JC materials"},
    {"section material unknown", [] { sec().section_material_name(1) = "steel"; }, 1000,
     "section references unknown material"},
    {"shell thickness 0", [] { sec().section_type(1) = "SHELL"; }, 1000,
     "shell section thickness must be positive"},
    // element coverage
    {"unknown element type", [] { elm().elem_type(1) = "C3D99"; }, 2000,
     "unsupported element type"},
    {"C3D8 with 4 nodes", [] { elm().elem_type(1) = "C3D8"; }, 2000,
     "C3D8 element 7 has 4 nodes where its type has 8: an element's nodes go on one line"},
    {"neither material nor section",
     [] {
       // The material is checked before the section: with both set to 0 the material message
       // comes, and the case after this one, which clears the section alone, gets the section
       // message.
       elm().elem_mat(1) = 0;
       elm().elem_sec(1) = 0;
     },
     1000, "C3D4 element 7 has no material assignment"},
    {"no section", [] { elm().elem_sec(1) = 0; }, 1000, "C3D4 element 7 has no section assignment"},
    // amplitudes
    {"blank amplitude name", [] { amp().amp_name(1) = ""; }, 1000, "amplitude is missing name"},
    {"amplitude without points", [] { amp().amp_count(1) = 0; }, 1000, "amplitude has no data"},
    {"times 0, 2, 1",
     [] {
       // The times become 0, 2, 1, and the fall from 2 to 1 is the fault. Equal neighbours, as in
       // 0, 1, 1, pass.
       amp().amp_time(2) = 2.0;
       amp().amp_time(3) = 1.0;
     },
     1000, "amplitude time values must be nondecreasing"},
    {"points past the point list", [] { amp().amp_start(1) = 2; }, 1000,
     "amplitude data range is invalid"},
    // boundary conditions
    {"boundary node id absent", [] { bc().bc_target(1) = "999"; }, 1000,
     "boundary target is not a node or node set: 999"},
    {"boundary digits never name a set",
     [] {
       // The target matches the set name exactly, yet 12 reads as an integer and is looked up as a
       // node id, which no node has. The renaming also breaks the targets that still say NS, but
       // boundary rows are checked before those.
       db.set_table.nset_name(1) = "12";
       bc().bc_target(1) = "12";
     },
     1000, "boundary target is not a node or node set: 12"},
    {"boundary first dof 0", [] { bc().bc_dof_start(1) = 0; }, 1000,
     "boundary first dof is outside 1..6"},
    {"boundary last dof 7", [] { bc().bc_dof_end(1) = 7; }, 1000, "boundary last dof is invalid"},
    {"boundary dofs 4..3", [] { bc().bc_dof_start(1) = 4; }, 1000, "boundary last dof is invalid"},
    {"boundary amplitude n_amp + 1", [] { bc().bc_amp(1) = 2; }, 1000,
     "boundary references invalid amplitude"},
    {"boundary amplitude -1", [] { bc().bc_amp(1) = -1; }, 1000,
     "boundary references invalid amplitude"},
    // concentrated loads
    {"cload set absent", [] { cl().cload_target(1) = "NOPE"; }, 1000,
     "cload target is not a node or node set: NOPE"},
    {"cload dof 7", [] { cl().cload_dof(1) = 7; }, 1000, "cload dof is outside 1..6"},
    {"cload amplitude 2", [] { cl().cload_amp(1) = 2; }, 1000,
     "cload references invalid amplitude"},
    // distributed loads
    {"dload on a node set", [] { dl().dload_target(1) = "NS"; }, 1000,
     "dload target is not an element or element set: NS"},
    {"dload label blank", [] { dl().dload_label(1) = ""; }, 1000, "dload label is empty"},
    {"GRAV without directions", [] { db_release(dl().dload_direction); }, 1000,
     "dload GRAV direction is not allocated"},
    {"GRAV direction 0", [] { set_normal(dl().dload_direction, 1, 0.0, 0.0, 0.0); }, 1000,
     "dload GRAV direction is zero"},
    {"lower-case grav", [] { dl().dload_label(1) = "grav"; }, 1000, "unsupported dload label"},
    {"dload amplitude -1", [] { dl().dload_amp(1) = -1; }, 1000,
     "dload references invalid amplitude"},
    // springs and dashpots
    {"Robin target absent", [] { rob().robin_target(1) = "999"; }, 1000,
     "Robin target is not a node or node set"},
    {"Robin dof 0", [] { rob().robin_dof(1) = 0; }, 1000, "Robin dof is outside 1..6"},
    {"Robin stiffness < 0", [] { rob().robin_stiffness(1) = -1.0; }, 1000,
     "Robin stiffness must be non-negative"},
    {"Robin damping < 0", [] { rob().robin_damping(1) = -1.0; }, 1000,
     "Robin damping must be non-negative"},
    {"Robin k = c = 0", [] { rob().robin_stiffness(1) = 0.0; }, 1000,
     "Robin stiffness and damping cannot both be zero"},
    {"Robin amplitude 2", [] { rob().robin_amp(1) = 2; }, 1000,
     "Robin references invalid amplitude"},
    // constraint equations
    {"MPC without terms", [] { mpc().mpc_count(1) = 0; }, 1000, "MPC equation has no terms"},
    {"MPC terms past the list", [] { mpc().mpc_start(1) = 2; }, 1000,
     "MPC equation term range is invalid"},
    {"MPC penalty 0", [] { mpc().mpc_penalty(1) = 0.0; }, 1000, "MPC penalty must be positive"},
    {"MPC node is an internal row", [] { mpc().mpc_node(2) = 2; }, 1000,
     "MPC term references unknown node"},
    {"MPC dof 7", [] { mpc().mpc_dof(2) = 7; }, 1000, "MPC term dof is outside 1..6"},
    {"MPC coefficient 1e-320", [] { mpc().mpc_coeff(2) = 1e-320; }, 1000,
     "MPC term coefficient must be non-zero"},
    {"term 1 bad dof, term 2 bad node",
     [] {
       // All checks of term 1 come before those of term 2. If the nodes of all terms were checked
       // first, the unknown node 999 would be reported instead.
       mpc().mpc_dof(1) = 0;
       mpc().mpc_node(2) = 999;
     },
     1000, "MPC term dof is outside 1..6"},
    // surfaces
    {"blank surface name", [] { srf().surface_name(1) = ""; }, 1000, "surface is missing name"},
    {"surface without lines", [] { srf().surface_count(2) = 0; }, 1000,
     "surface has no data lines"},
    {"node surface blank target", [] { srf().surface_target(2) = ""; }, 1000,
     "node surface references unknown node or nset"},
    {"node surface with face", [] { srf().surface_face(2) = "S1"; }, 1000,
     "node surface data line must not have a face label"},
    {"element surface set absent", [] { srf().surface_target(1) = "NOPE"; }, 1000,
     "surface references unknown element or elset"},
    {"element surface face X1", [] { srf().surface_face(1) = "X1"; }, 1000,
     "surface has invalid face label"},
    {"unknown surface type", [] { srf().surface_type(1) = "BOGUS"; }, 1000,
     "surface has unsupported TYPE"},
    {"analytical with two lines", [] { srf().surface_count(3) = 2; }, 1000,
     "analytical surface requires one PLANE line"},
    {"analytical normal 0", [] { set_normal(srf().surface_plane_normal, 3, 0.0, 0.0, 0.0); }, 1000,
     "analytical surface plane normal must be non-zero"},
    {"analytical cylinder", [] { srf().surface_target(3) = "CYLINDER"; }, 1000,
     "analytical surface supports only PLANE"},
    {"analytical with face", [] { srf().surface_face(3) = "S1"; }, 1000,
     "analytical surface line must not have a face label"},
    // contact properties
    {"blank property name", [] { prop().contact_property_name(1) = ""; }, 1000,
     "contact property is missing name"},
    {"given penalty 0", [] { prop().contact_property_penalty(1) = 0.0; }, 1000,
     "contact property penalty must be positive"},
    {"property damping < 0", [] { prop().contact_property_damping(1) = -1.0; }, 1000,
     "contact property damping must be non-negative"},
    {"property search < 0", [] { prop().contact_property_search(1) = -1.0; }, 1000,
     "contact property search must be non-negative"},
    {"property friction < 0", [] { prop().contact_property_friction(1) = -1.0; }, 1000,
     "contact property friction must be non-negative"},
    {"property regularisation < 0 not given",
     [] { prop().contact_property_friction_reg(1) = -1.0; }, 1000,
     "contact property friction regularization must be non-negative"},
    {"property augment < 0", [] { prop().contact_property_aug_factor(1) = -1.0; }, 1000,
     "contact property augment must be non-negative"},
    // inheritance
    {"pair 1 bad master, pair 2 unknown interaction",
     [] {
       // Inheritance runs over all pairs before any pair has its own checks, so the unknown
       // property of pair 2 is reported ahead of the blank master of pair 1.
       pair().contact_pair_master(1) = "";
       pair().contact_pair_property(2) = "NOPE";
     },
     1000, "contact pair references unknown interaction"},
    // rigid planes
    {"plane set absent", [] { pln().contact_target(1) = "All"; }, 1000,
     "contact target is not ALL, a node, or a node set"},
    {"plane normal 0", [] { set_normal(pln().contact_normal, 1, 0.0, 0.0, 0.0); }, 1000,
     "contact plane normal must be non-zero"},
    {"plane penalty 0", [] { pln().contact_penalty(1) = 0.0; }, 1000,
     "contact plane penalty must be positive"},
    {"plane damping < 0", [] { pln().contact_damping(1) = -1.0; }, 1000,
     "contact plane damping must be non-negative"},
    // contact pairs
    {"blank slave", [] { pair().contact_pair_slave(1) = ""; }, 1000,
     "contact pair slave is missing"},
    {"blank master", [] { pair().contact_pair_master(1) = ""; }, 1000,
     "contact pair master is missing"},
    {"node set slave on element master", [] { pair().contact_pair_slave(2) = "NS"; }, 1000,
     "contact pair slave is not ALL, a surface, an element, or an element set"},
    {"analytical slave", [] { pair().contact_pair_slave(2) = "RIGID"; }, 1000,
     "contact pair slave analytical surface is not supported"},
    {"element surface slave on analytical master", [] { pair().contact_pair_slave(1) = "ESURF"; },
     1000, "analytical contact pair slave must be ALL, a node, nset, or node surface"},
    {"node surface slave on element master", [] { pair().contact_pair_slave(2) = "NSURF"; }, 1000,
     "node-based contact pair slave is only supported with analytical master"},
    {"master absent", [] { pair().contact_pair_master(2) = "NOPE"; }, 1000,
     "contact pair master is not ALL, a surface, an element, or an element set"},
    {"node surface master", [] { pair().contact_pair_master(2) = "NSURF"; }, 1000,
     "contact pair master node-based surface is not yet supported"},
    {"penalty given nowhere", [] { prop().contact_property_penalty_set(1) = 0; }, 1000,
     "contact pair penalty must be positive: it is given as PENALTY= on *CONTACT PAIR or "
     "*SURFACE INTERACTION"},
    {"pair damping < 0", [] { pair().contact_pair_damping(2) = -1.0; }, 1000,
     "contact pair damping must be non-negative"},
    {"pair search < 0", [] { pair().contact_pair_search(2) = -1.0; }, 1000,
     "contact pair search distance must be non-negative"},
    {"pair friction < 0", [] { pair().contact_pair_friction(2) = -1.0; }, 1000,
     "contact pair friction must be non-negative"},
    {"pair regularisation < 0", [] { pair().contact_pair_friction_reg(2) = -1.0; }, 1000,
     "contact pair friction regularization must be non-negative"},
    {"pair augment < 0", [] { pair().contact_pair_aug_factor(2) = -1.0; }, 1000,
     "contact pair augment must be non-negative"},
};

TEST_F(database_validation, each_bad_model_fails_at_its_first_fault_with_its_message_and_code) {
  for (const bad_model& c : bad_models) {
    // Without the rebuild the change of the first case would stay in the tables and its fault
    // would be met again in the cases after it.
    finalize();
    build_valid_model();
    c.mutate();
    const int ierr = validate();
    EXPECT_EQ(ierr, c.code) << c.fault;
    // The returned code and the stored one are set separately from the caller's point of view, so
    // both are compared.
    EXPECT_EQ(kor_test::last_error_code(), c.code) << c.fault;
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.fault;
  }
}

// The row a fault belongs to, for the caller that points at its deck line;
// a fault of no single row of these tables, and a model that passes, name none.
TEST_F(database_validation, a_failed_row_check_names_its_table_and_row) {
  using kind = kor::model_row_kind;
  // Rows count from 1, so 0 is free to go with kind::none as the answer for no row.
  struct row_case {
    const char* fault;
    void (*mutate)();
    kind table;
    int row;
  };
  const row_case cases[] = {
      {"valid", [] {}, kind::none, 0},
      {"material 2 modulus 0", [] { mat().mat_e(2) = 0.0; }, kind::material, 2},
      {"section 1 shell thickness 0", [] { sec().section_type(1) = "SHELL"; }, kind::section, 1},
      {"boundary 1 target absent", [] { bc().bc_target(1) = "999"; }, kind::boundary, 1},
      {"cload 1 dof 7", [] { cl().cload_dof(1) = 7; }, kind::cload, 1},
      {"dload 1 label blank", [] { dl().dload_label(1) = ""; }, kind::dload, 1},
      {"amplitude without points", [] { amp().amp_count(1) = 0; }, kind::none, 0},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.fault);
    finalize();
    build_valid_model();
    c.mutate();
    // The returned code is not needed, only the row that the run records. The query below reports
    // on the latest run, so it has to follow this call directly.
    validate();
    const kor::model_row_ref ref = kor::database_validation_failed_row();
    EXPECT_EQ(ref.kind, c.table);
    EXPECT_EQ(ref.row, c.row);
  }
}

// A change that must leave the model valid, so there is no code or message to expect.
struct good_variant {
  const char* what;
  void (*mutate)();
};

// Values at the edge of a check, and fields a check deliberately ignores.
const good_variant good_variants[] = {
    {"nu 0.4999", [] { mat().mat_nu(1) = 0.4999; }},
    {"nu -0.999", [] { mat().mat_nu(1) = -0.999; }},
    {"density not a number", [] { mat().mat_density(1) = nan; }},
    {"JC melt = room without thermal model",
     [] {
       // With NONE the two temperatures are not compared; the same equality fails in bad_models,
       // where the model is JOHNSON_COOK.
       mat().mat_temp_model(3) = "NONE";
       mat().mat_jc_tmelt(3) = mat().mat_jc_troom(3);
     }},
    {"JC chi 1 with cp",
     [] {
       // 1.0 is the upper end of the accepted range. A heat fraction above 0 also needs a positive
       // specific heat, hence the 500.
       mat().mat_jc_chi(3) = 1.0;
       mat().mat_jc_cp(3) = 500.0;
     }},
    {"JC damage D2 only",
     [] {
       // D1 stays at its default 0, and a positive D2 alone satisfies the damage rule. Material 3
       // is the J2_JC one, which this failure model requires.
       mat().mat_failure_model(3) = "JOHNSON_COOK";
       mat().mat_jc_d2(3) = 0.1;
     }},
    {"JC needs no curve or yield",
     [] {
       // The curve and yield checks belong to J2 and do not apply to J2_JC. Both values are 0 from
       // the allocation already; setting them keeps the case independent of the defaults.
       mat().mat_plastic_count(3) = 0;
       mat().mat_yield0(3) = 0.0;
     }},
    {"solid thickness 0", [] { sec().section_thickness(1) = 0.0; }},
    {"section type unknown is not a shell", [] { sec().section_type(1) = "BEAM"; }},
    {"J2_JC layer", [] { lay().section_layer_material_name(2) = "JCMAT"; }},
    {"deleted element still complete", [] { elm().elem_status(1) = 1; }},
    {"times 0, 1, 1", [] { amp().amp_time(3) = 1.0; }},
    {"one-point amplitude", [] { amp().amp_count(1) = 1; }},
    {"no amplitudes, no references",
     [] {
       // The references have to go along with the count: with n_amp at 0 the boundary and load
       // rows would still point to amplitude 1 and be rejected.
       db.n_amp = 0;
       bc().bc_amp(1) = 0;
       dl().dload_amp(1) = 0;
     }},
    {"boundary target with leading blank", [] { bc().bc_target(1) = " 101"; }},
    {"boundary single dof 6",
     [] {
       // A range of one dof is allowed, and 6 is the largest number in 1..6.
       bc().bc_dof_start(1) = 6;
       bc().bc_dof_end(1) = 6;
     }},
    {"pressure without directions",
     [] {
       // The direction is required for GRAV only, so a P load passes after the direction array has
       // been released.
       dl().dload_label(1) = "P";
       db_release(dl().dload_direction);
     }},
    {"Robin dashpot only",
     [] {
       // Shows the other half of the rule that stiffness and damping may not both be zero.
       rob().robin_stiffness(1) = 0.0;
       rob().robin_damping(1) = 1.0;
     }},
    {"node surface on ALL", [] { srf().surface_target(2) = "ALL"; }},
    {"element surface face S7 and target id",
     [] {
       // S7 is accepted as a face label where X1 is refused. The target 7 is the external id of
       // the element, used in place of the set EALL.
       srf().surface_face(1) = "S7";
       srf().surface_target(1) = "7";
     }},
    {"unknown surface type without items",
     [] {
       // With owner 0 the line no longer belongs to surface 1, and the type is judged only through
       // a surface's lines. surface_count stays 1, so the rule against surfaces without lines is
       // not triggered.
       srf().surface_type(1) = "BOGUS";
       srf().surface_owner(1) = 0;
     }},
    {"property penalty 0 not given",
     [] {
       // A penalty of 0 is refused only when it was given. Pair 1 can then inherit nothing and
       // would fail for lack of a penalty, so it gets 1.0 of its own together with the flag.
       prop().contact_property_penalty_set(1) = 0;
       prop().contact_property_penalty(1) = 0.0;
       pair().contact_pair_penalty(1) = 1.0;
       pair().contact_pair_penalty_set(1) = 1;
     }},
    {"plane on all", [] { pln().contact_target(1) = "all"; }},
    {"plane on node set", [] { pln().contact_target(1) = "NS"; }},
    {"slave ALL on both masters",
     [] {
       // ALL is valid as slave for both kinds of master here, the analytical surface of pair 1 and
       // the element set of pair 2.
       pair().contact_pair_slave(1) = "ALL";
       pair().contact_pair_slave(2) = "ALL";
     }},
    {"node set slave on analytical master", [] { pair().contact_pair_slave(1) = "NS"; }},
    {"element id slave, ALL master",
     [] {
       // An element id can stand for a set or surface, and ALL may be written in lower case.
       pair().contact_pair_slave(2) = "7";
       pair().contact_pair_master(2) = "all";
     }},
};

TEST_F(database_validation, edge_values_and_untested_fields_pass) {
  for (const good_variant& c : good_variants) {
    finalize();
    build_valid_model();
    c.mutate();
    // The message is printed along with the case, as it tells which check refused the variant.
    EXPECT_EQ(validate(), 0) << c.what << ": " << kor_test::last_error_message();
  }
}

TEST_F(database_validation, a_composite_section_takes_the_sum_of_its_layers_and_their_materials) {
  ASSERT_EQ(validate(), 0) << kor_test::last_error_message();
  // The comparison is exact, so the expected value is the same sum in double arithmetic. The
  // literal 0.3 would differ from it in the last bits.
  EXPECT_EQ(sec().section_thickness(2), 0.1 + 0.2); // the given 5 is replaced
  // Layers name their material, and validation stores the row of that name: STEEL is row 1 and
  // J2MAT row 2.
  EXPECT_EQ(lay().section_layer_material(1), 1);
  EXPECT_EQ(lay().section_layer_material(2), 2);
  // The model leaves this name blank, and validation fills it with the material of the first
  // layer.
  EXPECT_EQ(sec().section_material_name(2), "STEEL");

  // A second run sums afresh; a given section material is kept.
  sec().section_material_name(2) = "J2MAT";
  ASSERT_EQ(validate(), 0);
  // The sum must start from 0 again; adding to the stored thickness would give about 0.6 on the
  // second run.
  EXPECT_EQ(sec().section_thickness(2), 0.1 + 0.2);
  EXPECT_EQ(sec().section_material_name(2), "J2MAT");

  // A failing layer leaves the layers before it completed.
  sec().section_thickness(2) = 5.0;
  // Set back to 0 so that a row stored by this run could be told from one left by the run before.
  lay().section_layer_material(2) = 0;
  lay().section_layer_thickness(2) = -0.2;
  EXPECT_EQ(validate(), 1000);
  // The thickness is built up in the section itself, layer by layer: the 5.0 is dropped, 0.1 is
  // added, and the run stops at the second layer, which is not counted.
  EXPECT_EQ(sec().section_thickness(2), 0.1);
  EXPECT_EQ(lay().section_layer_material(1), 1);
  // The bad thickness is met before a material row is stored for the layer, so the 0 stays.
  EXPECT_EQ(lay().section_layer_material(2), 0);
}

TEST_F(database_validation, pairs_inherit_only_the_property_values_they_did_not_give) {
  int ierr = -1;
  // Replaces the 2 pairs of the model by 4. The call may be made again without a release, and the
  // rows must come back with their flags at 0, since pair 2 below sets none.
  kor::database_allocate_contact_pair(4, ierr);
  ASSERT_EQ(ierr, 0);
  // Property FRIC gives every value but the friction regularisation.
  kor::contact_property_table& p = prop();
  // The six values all differ, so a value copied into the wrong column would be seen.
  p.contact_property_penalty(1) = 11.0;
  p.contact_property_damping(1) = 0.5;
  p.contact_property_search(1) = 13.0;
  p.contact_property_friction(1) = 0.3;
  p.contact_property_friction_reg(1) = 15.0;
  p.contact_property_aug_factor(1) = 16.0;
  p.contact_property_penalty_set(1) = p.contact_property_damping_set(1) = 1;
  p.contact_property_search_set(1) = p.contact_property_friction_set(1) = 1;
  p.contact_property_aug_set(1) = 1;
  // The value 15.0 is present but not marked as given, so no pair may take it over.
  p.contact_prop_fric_reg_set(1) = 0;

  kor::contact_pair_table& t = pair();
  // The pairs use the same valid surfaces and property, so they differ only in what they give
  // themselves.
  for (int k = 1; k <= 4; ++k) {
    t.contact_pair_slave(k) = "ESURF";
    t.contact_pair_master(k) = "EALL";
    t.contact_pair_property(k) = "FRIC";
  }
  // Pair 1 gives all six; pair 2 none; pair 3 only damping; pair 4 none and
  // names no property.
  t.contact_pair_penalty(1) = 1.0;
  t.contact_pair_damping(1) = 0.1;
  t.contact_pair_search(1) = 3.0;
  t.contact_pair_friction(1) = 0.4;
  t.contact_pair_friction_reg(1) = 5.0;
  t.contact_pair_aug_factor(1) = 6.0;
  t.contact_pair_penalty_set(1) = t.contact_pair_damping_set(1) = t.contact_pair_search_set(1) = 1;
  t.contact_pair_friction_set(1) = t.contact_pair_friction_reg_set(1) = t.contact_pair_aug_set(1) =
      1;
  t.contact_pair_damping(3) = 0.1;
  t.contact_pair_damping_set(3) = 1;
  t.contact_pair_property(4) = "";
  // Without a property there is nothing to inherit, and a pair without a positive penalty is
  // rejected, so pair 4 must bring its own.
  t.contact_pair_penalty(4) = 2.0;
  t.contact_pair_penalty_set(4) = 1;

  struct expected {
    int pair;
    double penalty, damping, search, friction, friction_reg, aug;
  };
  // Row 3 shows both sources at once: the pair keeps its own damping 0.1 against the property's
  // 0.5 and takes the penalty 11 from the property. Its friction regularisation stays 0.0, as
  // neither side gave one.
  const expected rows[] = {{1, 1.0, 0.1, 3.0, 0.4, 5.0, 6.0},
                           {2, 11.0, 0.5, 13.0, 0.3, 0.0, 16.0},
                           {3, 11.0, 0.1, 13.0, 0.3, 0.0, 16.0},
                           {4, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0}};
  for (int run = 1; run <= 2; ++run) { // flags never change, so a rerun copies the same
    ASSERT_EQ(validate(), 0) << kor_test::last_error_message();
    for (const expected& e : rows) {
      EXPECT_EQ(t.contact_pair_penalty(e.pair), e.penalty) << "pair " << e.pair;
      EXPECT_EQ(t.contact_pair_damping(e.pair), e.damping) << "pair " << e.pair;
      EXPECT_EQ(t.contact_pair_search(e.pair), e.search) << "pair " << e.pair;
      EXPECT_EQ(t.contact_pair_friction(e.pair), e.friction) << "pair " << e.pair;
      EXPECT_EQ(t.contact_pair_friction_reg(e.pair), e.friction_reg) << "pair " << e.pair;
      EXPECT_EQ(t.contact_pair_aug_factor(e.pair), e.aug) << "pair " << e.pair;
    }
    // The value is copied but the flag is not. A flag of 1 would make the pair look as if it had
    // given the penalty itself, and a later change of the property would no longer reach it.
    EXPECT_EQ(t.contact_pair_penalty_set(2), 0);
  }

  // Stopping at pair 3: pair 2 before it has its values, pair 4 after it none.
  for (int k = 2; k <= 4; ++k) {
    // Removes the results of the earlier runs, so that a penalty found afterwards must come from
    // the run below.
    t.contact_pair_penalty(k) = 0.0;
    t.contact_pair_penalty_set(k) = 0;
  }
  t.contact_pair_property(3) = "NOPE";
  // Pair 4 could now inherit 11.0, so its 0.0 at the end shows that the run did not get that far.
  t.contact_pair_property(4) = "FRIC";
  EXPECT_EQ(validate(), 1000);
  EXPECT_EQ(kor_test::last_error_message(), "contact pair references unknown interaction");
  // Inherited values are written pair by pair, and a failure does not take back those already
  // written.
  EXPECT_EQ(t.contact_pair_penalty(2), 11.0);
  EXPECT_EQ(t.contact_pair_penalty(4), 0.0);
}

} // namespace

namespace {

TEST_F(database_validation, a_target_that_reads_as_an_integer_is_an_id_anything_else_a_name) {
  // The name begins with digits but does not read as an integer, so it is found as a name, while
  // the target 12 is taken for an id. The lookups are called without validation, so the rows that
  // still say NS do not matter.
  db.set_table.nset_name(1) = "12A";
  // One expected answer for each of the four lookups, so each row shows where they differ for the
  // same text.
  struct target_case {
    const char* target;
    bool node_or_nset, node_or_nset_or_all, plane_target, surface_target;
  };
  // Leading blanks and a sign are accepted, and what follows a comma or blank is ignored, so four
  // spellings mean node 101. 12A and 1.5 are not integers and are looked up as names. 7 is an
  // element id and thus valid for surfaces only. Blank is accepted for planes and surfaces but not
  // by the two node lookups. ALL and all count as the keyword, All does not.
  const target_case cases[] = {
      {"101", true, true, true, false},       {" 101", true, true, true, false},
      {"+101,X", true, true, true, false},    {"101 junk", true, true, true, false},
      {"12A", true, true, true, false},       {"12", false, false, false, false},
      {"1.5", false, false, false, false},    {"7", false, false, false, true},
      {"", false, false, true, true},         {"ALL", false, true, true, true},
      {"all", false, true, true, true},       {"All", false, false, false, false},
      {"  ESURF", false, false, false, true}, {"EALL", false, false, false, true},
  };
  for (const target_case& c : cases) {
    // The quotes make leading blanks and an empty target visible in the output.
    EXPECT_EQ(kor::node_or_nset_exists(c.target), c.node_or_nset) << '"' << c.target << '"';
    EXPECT_EQ(kor::node_or_nset_or_all_exists(c.target), c.node_or_nset_or_all)
        << '"' << c.target << '"';
    EXPECT_EQ(kor::contact_target_exists(c.target), c.plane_target) << '"' << c.target << '"';
    EXPECT_EQ(kor::contact_surface_target_exists(c.target), c.surface_target)
        << '"' << c.target << '"';
  }
  // Leading blanks are ignored for surface names as well as for ids.
  EXPECT_TRUE(kor::contact_target_is_analytic(" RIGID"));
  EXPECT_FALSE(kor::contact_target_is_analytic("NSURF"));
  EXPECT_TRUE(kor::contact_target_is_node_surface("NSURF"));
  // Against a rigid plane a node surface can be the slave and an element surface cannot, which
  // agrees with the messages expected for analytical masters in bad_models.
  EXPECT_TRUE(kor::contact_plane_slave_ok("NSURF"));
  EXPECT_FALSE(kor::contact_plane_slave_ok("ESURF"));
}

} // namespace
