/*
 * Reads decks with material blocks and checks what the reader stores in kor::db.material_table:
 * model names, constants, defaults and the plastic curve. Materials are numbered from 1 in deck
 * order, and a data line goes to the material whose header came last. The tests cover a deck with
 * many kinds of material, keywords that overwrite earlier ones, lines that must be refused, and
 * what stays behind after a refusal. As the table is global, a test checks it before it reads
 * another deck.
 */
#include <gtest/gtest.h>

#include "input/deck_test.hpp"

#include <cmath>
#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::tet_mesh;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class inp_materials : public kor_test::deck_test {};

// The value of a real field of material m, by the field's name.
double real_field(const std::string& name, int m) {
  const auto& t = kor::db.material_table;
  // Pairs a short name with a reference to its array, so looking up a value copies no array. A
  // test row can then name its field as text. A new field needs a row here before a test can ask
  // for it.
  const struct {
    const char* name;
    const kor::array1<double>& a;
  } fields[] = {{"density", t.mat_density},
                {"e", t.mat_e},
                {"nu", t.mat_nu},
                {"sde_t", t.mat_sde_e_tension},
                {"sde_c", t.mat_sde_e_compression},
                {"sde_p", t.mat_sde_transition},
                {"yield0", t.mat_yield0},
                {"h", t.mat_hardening_modulus},
                {"eqps", t.mat_eqps_fail},
                {"jc_a", t.mat_jc_a},
                {"jc_b", t.mat_jc_b},
                {"jc_n", t.mat_jc_n},
                {"jc_c", t.mat_jc_c},
                {"jc_m", t.mat_jc_m},
                {"epsdot0", t.mat_jc_epsdot0},
                {"troom", t.mat_jc_troom},
                {"tmelt", t.mat_jc_tmelt},
                {"chi", t.mat_jc_chi},
                {"cp", t.mat_jc_cp},
                {"d1", t.mat_jc_d1},
                {"d2", t.mat_jc_d2},
                {"d5", t.mat_jc_d5},
                {"phi", t.mat_mc_phi},
                {"cohesion", t.mat_mc_cohesion},
                {"dilation", t.mat_mc_dilation},
                {"tension", t.mat_mc_tension},
                {"res_phi", t.mat_mc_res_phi},
                {"res_cohesion", t.mat_mc_res_cohesion},
                {"res_dilation", t.mat_mc_res_dilation},
                {"reduction", t.mat_mc_reduction}};
  for (const auto& f : fields) {
    if (name == f.name) return f.a(m);
  }
  // The failure has to be recorded, because the 0.0 returned next is also a valid expected value
  // and a mistyped name could otherwise pass.
  ADD_FAILURE() << "no field " << name;
  return 0.0;
}

TEST_F(inp_materials, material_values_land_in_the_table_with_defaults_for_the_rest) {
  // Seven materials, each with another mix of keywords, so that defaults show up beside given
  // values. CLAY leaves its third field blank and carries a ninth: the blank must not shift the
  // fields after it, so 5.0 is still the tensile strength, and the surplus 99 is ignored.
  const std::string deck = tet_mesh +
                           "*Material, name='steel'\n"
                           "*DENSITY\n7850.\n"
                           "*ELASTIC\n210.0E9, 0.3,\n" // a trailing comma holds no value
                           "*PLASTIC, HARDENING=ISOTROPIC\n250.0, 0.0\n300.0, 0.1\n350.0, 0.2\n"
                           "*MATERIAL, NAME=JC\n"
                           "*ELASTIC, TYPE=ISOTROPIC\n200e9, 0.29\n"
                           "*PLASTIC, HARDENING=JOHNSON COOK\n792.0, 510.0, 0.26, 1.03, 1793.0\n"
                           "*RATE DEPENDENT, TYPE=JOHNSON COOK\n0.014\n"
                           "*DAMAGE INITIATION, CRITERION=JOHNSON COOK\n0.0, 0.5, -0.5, 0.0, 0.0\n"
                           "*SPECIFIC HEAT\n477.\n"
                           "*INELASTIC HEAT FRACTION\n1.0\n"
                           "*MATERIAL, NAME=SOFT\n"
                           "*ELASTIC\n5.0, 0.25\n"
                           "*STRESS DEPENDENT ELASTICITY\n10.0, 30.0, 1.0\n"
                           "*DAMAGE INITIATION, CRITERION=DUCTILE\n0.2\n"
                           "*MATERIAL, NAME=GEL\n"
                           "*STRESS_DEPENDENT_ELASTIC\n10.0, 30.0, 1.0, 0.45\n"
                           "*MATERIAL, NAME=SAND\n"
                           "*MOHR COULOMB\n30.0, 10.0\n"
                           "*MATERIAL, NAME=CLAY\n"
                           "*MOHR-COULOMB\n30.0, 10.0, , 5.0, 20.0, 2.0, 1.5D0, 1.5, 99\n"
                           "*MATERIAL, NAME=PLAIN\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  ASSERT_EQ(kor::db.n_material, 7);
  const auto& t = kor::db.material_table;
  // Decks give Mohr-Coulomb angles in degrees and the table holds radians, so expected angles are
  // multiplied by this factor.
  const double deg = std::acos(-1.0) / 180.0;

  // The names of the models a material must end up with, by its index m.
  struct code_row {
    int m;
    const char* name;
    const char* plastic;
    const char* rate;
    const char* temp;
    const char* failure;
  };
  // Plain *PLASTIC rows select J2 and the Johnson-Cook form J2_JC. The rate and failure models
  // come from their own keywords, while the temperature model follows from the nonzero m of 1.03
  // on the *PLASTIC line. A ductile damage threshold gives EQPS. SOFT has an *ELASTIC line too,
  // but the stress-dependent keyword decides its model, and PLAIN shows what a material without
  // keywords gets.
  const code_row codes[] = {
      {1, "STEEL", "J2", "NONE", "NONE", "NONE"},
      {2, "JC", "J2_JC", "JOHNSON_COOK", "JOHNSON_COOK", "JOHNSON_COOK"},
      {3, "SOFT", "STRESS_DEPENDENT_ELASTIC", "NONE", "NONE", "EQPS"},
      {4, "GEL", "STRESS_DEPENDENT_ELASTIC", "NONE", "NONE", "NONE"},
      {5, "SAND", "MOHR_COULOMB", "NONE", "NONE", "NONE"},
      {6, "CLAY", "MOHR_COULOMB", "NONE", "NONE", "NONE"},
      {7, "PLAIN", "ELASTIC", "NONE", "NONE", "NONE"},
  };
  for (const auto& c : codes) {
    EXPECT_EQ(t.mat_name(c.m), c.name);
    EXPECT_EQ(t.mat_plastic_model(c.m), c.plastic) << c.name;
    EXPECT_EQ(t.mat_rate_model(c.m), c.rate) << c.name;
    EXPECT_EQ(t.mat_temp_model(c.m), c.temp) << c.name;
    EXPECT_EQ(t.mat_failure_model(c.m), c.failure) << c.name;
  }

  // One expected number; field is a name known to real_field.
  struct value_row {
    int m;
    const char* field;
    double value;
  };
  // Some values are derived or copied. The initial yield stress of JC is its A, 792, and that of
  // SAND is its cohesion, 10. GEL has no *ELASTIC line, so its modulus is (10 + 30) / 2 = 20,
  // whereas SOFT keeps the 5 it was given. Fields left out get defaults: 293.15 for the room
  // temperature, 1 for the reference strain rate and for the strength reduction factor.
  const value_row values[] = {
      {1, "density", 7850.0},
      {1, "e", 210.0e9},
      {1, "nu", 0.3},
      {1, "yield0", 250.0},
      {1, "h", 500.0}, // (300 - 250) / 0.1 from the first two rows
      {1, "epsdot0", 1.0},
      {1, "troom", 293.15},
      {1, "reduction", 1.0},
      {1, "jc_a", 0.0},
      {1, "phi", 0.0},
      {2, "density", 0.0},
      {2, "e", 200e9},
      {2, "jc_a", 792.0},
      {2, "jc_b", 510.0},
      {2, "jc_n", 0.26},
      {2, "jc_m", 1.03},
      {2, "tmelt", 1793.0},
      {2, "troom", 293.15}, // not given
      {2, "yield0", 792.0},
      {2, "jc_c", 0.014},
      {2, "epsdot0", 1.0},
      {2, "d1", 0.0},
      {2, "d2", 0.5},
      {2, "d5", 0.0},
      {2, "cp", 477.0},
      {2, "chi", 1.0},
      {3, "e", 5.0}, // the *ELASTIC modulus is kept
      {3, "nu", 0.25},
      {3, "sde_t", 10.0},
      {3, "sde_c", 30.0},
      {3, "sde_p", 1.0},
      {3, "eqps", 0.2},
      {4, "e", 20.0}, // the mean of the two moduli
      {4, "nu", 0.45},
      {5, "phi", 30.0 * deg},
      {5, "cohesion", 10.0},
      {5, "yield0", 10.0},
      {5, "dilation", 0.0},
      {5, "tension", 0.0},
      {5, "res_phi", 0.0},
      {5, "res_cohesion", 0.0},
      {5, "res_dilation", 0.0},
      {5, "reduction", 1.0},
      {6, "dilation", 0.0},
      {6, "tension", 5.0},
      {6, "res_phi", 20.0 * deg},
      {6, "res_cohesion", 2.0},
      {6, "res_dilation", 1.5 * deg},
      {6, "reduction", 1.5},
      {7, "density", 0.0},
      {7, "e", 0.0},
      {7, "epsdot0", 1.0},
      {7, "troom", 293.15},
      {7, "reduction", 1.0},
  };
  for (const auto& v : values) {
    // This comparison allows a few units in the last place, which the angles need: the reader may
    // round differently when it turns degrees into radians.
    EXPECT_DOUBLE_EQ(real_field(v.field, v.m), v.value) << t.mat_name(v.m) << " " << v.field;
  }
  // 30 degrees is pi / 6, written out here so that the conversion is also checked without the
  // factor used above. Neighbouring doubles near 0.52 are about 1.1e-16 apart, so this tolerance
  // accepts only the exact value.
  EXPECT_NEAR(t.mat_mc_phi(5), 0.5235987755982988, 1e-16);

  // The curve: three rows of STEEL from row 1, none for the others.
  EXPECT_EQ(t.mat_plastic_start(1), 1);
  // The curve rows of different materials share one pair of arrays, in which STEEL owns entries 1
  // to 3. Entry 3 is therefore its last row and entry 2 its middle one.
  EXPECT_EQ(t.mat_plastic_count(1), 3);
  EXPECT_EQ(t.mat_plastic_stress(3), 350.0);
  EXPECT_EQ(t.mat_plastic_strain(2), 0.1);
  // The Johnson-Cook *PLASTIC line of this material fills constants and adds no curve row.
  EXPECT_EQ(t.mat_plastic_count(2), 0);
  // The deck writes the name quoted and in lower case; it is stored without quotes and in upper
  // case.
  EXPECT_EQ(kor::database_find_material("STEEL"), 1);
}

TEST_F(inp_materials, later_keywords_and_lines_replace_what_a_material_held) {
  // Material A gets three yield models in turn: Johnson-Cook, a two-row curve, then Mohr-Coulomb
  // twice. Material B follows to show where its own curve begins.
  const std::string deck = tet_mesh + "*MATERIAL, NAME=A\n"
                                      "*PLASTIC, HARDENING=JOHNSON_COOK\n100.0, 1.0, 0.5, 0.0\n"
                                      "*PLASTIC\n300.0\n300.0, 0.1\n" // no slope
                                      "*MOHR COULOMB\n10.0, 1.0, 5.0, 1.0, 1.0, 1.0, 1.0, 2.0\n"
                                      "*MOHR_COULOMB\n20.0, 3.0\n"
                                      "*MATERIAL, NAME=B\n*PLASTIC\n400.0\n";
  ASSERT_EQ(read_deck(deck), 0) << kor_test::last_error_message();
  const auto& t = kor::db.material_table;
  // The keyword read last decides the model.
  EXPECT_EQ(t.mat_plastic_model(1), "MOHR_COULOMB");
  EXPECT_EQ(t.mat_temp_model(1), "NONE"); // m = 0 leaves it
  // Switching to another model does not clear the constants of the earlier one, so A is still
  // there although nothing selects it now.
  EXPECT_EQ(t.mat_jc_a(1), 100.0);
  EXPECT_EQ(t.mat_plastic_count(1), 2);
  // Both rows have stress 300, so the slope is (300 - 300) / 0.1 = 0.
  EXPECT_EQ(t.mat_hardening_modulus(1), 0.0);
  // Every optional Mohr-Coulomb field is written again.
  EXPECT_EQ(t.mat_mc_dilation(1), 0.0);
  EXPECT_EQ(t.mat_mc_reduction(1), 1.0);
  // Every one of the four keywords writes the yield stress, and what remains is the cohesion of
  // the last line.
  EXPECT_EQ(t.mat_yield0(1), 3.0);
  EXPECT_EQ(kor::db.n_material, 2);
  // The two curve rows of A take entries 1 and 2, so B starts at 3. The Johnson-Cook line of A
  // used no entry.
  EXPECT_EQ(t.mat_plastic_start(2), 3);
  EXPECT_EQ(t.mat_yield0(2), 400.0);
  EXPECT_EQ(kor::database_find_material("B"), 2);
}

// Each deck has one fault, and its message must name the exact field or keyword. A new check in
// the reader that fires earlier on one of these decks changes the message and shows up here.
TEST_F(inp_materials, bad_material_keywords_and_lines_stop_the_read_with_their_message) {
  // tail is what follows the mesh in the deck; message is the whole error text expected, not a
  // part of it.
  struct fault_case {
    const char* tail;
    const char* message;
  };
  // A keyword ahead of *MATERIAL fails at its header, so several of these tails need no data line,
  // and the message uses one spelling whichever variant the deck wrote. Limits are tried at or
  // just past the edge: a yield stress, specific heat or damage threshold of 0 is refused, as are
  // heat fractions of 1.01 and -0.0001, while the deck above passes with 1.0. D1 and D2 may not
  // both be 0. A blank data line is skipped, but a lone comma is an empty field and fails.
  const fault_case cases[] = {
      {"*MATERIAL\n", "*MATERIAL is missing NAME parameter"},
      {"*MATERIAL, NAME=\n", "*MATERIAL is missing NAME parameter"},
      {"*DENSITY\n1.0\n", "*DENSITY appears before *MATERIAL"},
      {"*ELASTIC\n1.0, 0.3\n", "*ELASTIC appears before *MATERIAL"},
      {"*STRESS-DEPENDENT ELASTICITY\n", "*STRESS DEPENDENT ELASTICITY appears before *MATERIAL"},
      {"*PLASTIC, HARDENING=JOHNSON COOK\n", "*PLASTIC appears before *MATERIAL"},
      {"*MOHR_COULOMB\n", "*MOHR COULOMB appears before *MATERIAL"},
      {"*DAMAGE INITIATION\n", "*DAMAGE INITIATION appears before *MATERIAL"},
      {"*RATE DEPENDENT, TYPE=JOHNSON COOK\n", "*RATE DEPENDENT appears before *MATERIAL"},
      {"*SPECIFIC HEAT\n", "*SPECIFIC HEAT appears before *MATERIAL"},
      {"*INELASTIC HEAT FRACTION\n", "*INELASTIC HEAT FRACTION appears before *MATERIAL"},
      {"*MATERIAL, NAME=M\n*DENSITY\nheavy\n", "failed to parse material density"},
      {"*MATERIAL, NAME=M\n*DENSITY\n1e999\n", "failed to parse material density"},
      {"*MATERIAL, NAME=M\n*DENSITY\nnan\n", "failed to parse material density"},
      {"*MATERIAL, NAME=M\n*ELASTIC\n, 0.3\n", "failed to parse elastic modulus"},
      {"*MATERIAL, NAME=M\n*ELASTIC\n210e9\n", "failed to parse Poisson ratio"},
      {"*MATERIAL, NAME=M\n*ELASTIC\n210e9, inf\n", "failed to parse Poisson ratio"},
      {"*MATERIAL, NAME=M\n*STRESS DEPENDENT ELASTIC\nx, 1, 1\n",
       "failed to parse tensile elastic modulus"},
      {"*MATERIAL, NAME=M\n*STRESS DEPENDENT ELASTIC\n1, , 1\n",
       "failed to parse compressive elastic modulus"},
      {"*MATERIAL, NAME=M\n*STRESS DEPENDENT ELASTIC\n1, 1\n",
       "failed to parse stress-dependent elastic transition pressure"},
      {"*MATERIAL, NAME=M\n*STRESS DEPENDENT ELASTIC\n1, 1, 1, q\n",
       "failed to parse stress-dependent elastic Poisson ratio"},
      {"*MATERIAL, NAME=M\n*PLASTIC\n, 0.1\n", "failed to parse plastic yield stress"},
      {"*MATERIAL, NAME=M\n*PLASTIC\n250, x\n", "failed to parse plastic strain"},
      {"*MATERIAL, NAME=M\n*PLASTIC\n0.0, 0.1\n", "plastic yield stress must be positive"},
      {"*MATERIAL, NAME=M\n*PLASTIC\n250, -0.1\n", "plastic strain must be non-negative"},
      // Read as one isotropic curve, these would answer another material.
      {"*MATERIAL, NAME=M\n*PLASTIC, HARDENING=KINEMATIC\n250, 0\n",
       "unsupported INP parameter value: HARDENING=KINEMATIC"},
      {"*MATERIAL, NAME=M\n*PLASTIC, hardening=combined\n250, 0\n",
       "unsupported INP parameter value: HARDENING=COMBINED"},
      {"*MATERIAL, NAME=M\n*PLASTIC\n250, 0\n300, 0.1\n320, 0.1\n",
       "plastic strain must increase from row to row of *PLASTIC"},
      {"*MATERIAL, NAME=M\n*PLASTIC\n250, 0\n300, 0.1\n200, 0\n",
       "*PLASTIC table starts again at plastic strain 0: "
       "temperature-dependent material data is not supported"},
      // Temperature tables: a temperature column, or more rows than one.
      {"*MATERIAL, NAME=M\n*PLASTIC\n250, 0, 20\n", "temperature-dependent material data is not supported"},
      {"*MATERIAL, NAME=M\n*ELASTIC\n210e9, 0.3, 20\n", "temperature-dependent material data is not supported"},
      {"*MATERIAL, NAME=M\n*ELASTIC\n210e9, 0.3\n200e9, 0.3\n", "temperature-dependent material data is not supported"},
      {"*MATERIAL, NAME=M\n*DENSITY\n7850, 20\n", "temperature-dependent material data is not supported"},
      {"*MATERIAL, NAME=M\n*DENSITY\n7850\n7800\n", "temperature-dependent material data is not supported"},
      {"*MATERIAL, NAME=M\n*MATERIAL, NAME='m'\n", "duplicate material name M"},
      {"*MATERIAL, NAME=M\n*PLASTIC, HARDENING=JOHNSON COOK\na\n",
       "failed to parse Johnson-Cook A"},
      {"*MATERIAL, NAME=M\n*PLASTIC, HARDENING=JOHNSON COOK\n1\n",
       "failed to parse Johnson-Cook B"},
      {"*MATERIAL, NAME=M\n*PLASTIC, HARDENING=JOHNSON COOK\n1, 2\n",
       "failed to parse Johnson-Cook n"},
      {"*MATERIAL, NAME=M\n*PLASTIC, HARDENING=JOHNSON COOK\n1, 2, 3, m\n",
       "failed to parse Johnson-Cook m"},
      {"*MATERIAL, NAME=M\n*PLASTIC, HARDENING=JOHNSON COOK\n1, 2, 3, 1, t\n",
       "failed to parse Johnson-Cook melt temperature"},
      {"*MATERIAL, NAME=M\n*PLASTIC, HARDENING=JOHNSON COOK\n1, 2, 3, 1, 9, t\n",
       "failed to parse Johnson-Cook room temperature"},
      {"*MATERIAL, NAME=M\n*RATE DEPENDENT, TYPE=POWER LAW\n",
       "only Johnson-Cook rate dependence is supported"},
      {"*MATERIAL, NAME=M\n*RATE DEPENDENT\n", "only Johnson-Cook rate dependence is supported"},
      {"*MATERIAL, NAME=M\n*RATE DEPENDENT, JOHNSON_COOK\nc\n", "failed to parse Johnson-Cook C"},
      {"*MATERIAL, NAME=M\n*RATE DEPENDENT, TYPE=JOHNSON COOK\n0.01, r\n",
       "failed to parse Johnson-Cook reference strain rate"},
      {"*MATERIAL, NAME=M\n*DAMAGE INITIATION\n\"0.2\"\n",
       "failed to parse damage initiation threshold"},
      {"*MATERIAL, NAME=M\n*DAMAGE INITIATION\n0.0\n",
       "damage initiation threshold must be positive"},
      {"*MATERIAL, NAME=M\n*DAMAGE INITIATION, CRITERION=JOHNSON COOK\nx\n",
       "failed to parse Johnson-Cook damage D1"},
      {"*MATERIAL, NAME=M\n*DAMAGE INITIATION, CRITERION=JOHNSON_COOK\n0.1, 0.2, 0.3, 0.4\n",
       "failed to parse Johnson-Cook damage D5"},
      {"*MATERIAL, NAME=M\n*DAMAGE INITIATION, CRITERION=JOHNSON COOK\n0, 0, 1, 1, 1\n",
       "Johnson-Cook damage D1 or D2 must be positive"},
      {"*MATERIAL, NAME=M\n*SPECIFIC HEAT\nx\n", "failed to parse specific heat"},
      {"*MATERIAL, NAME=M\n*SPECIFIC HEAT\n0\n", "specific heat must be positive"},
      {"*MATERIAL, NAME=M\n*INELASTIC HEAT FRACTION\n\n*INELASTIC HEAT FRACTION\n,\n",
       "failed to parse inelastic heat fraction"},
      {"*MATERIAL, NAME=M\n*INELASTIC HEAT FRACTION\n1.01\n",
       "inelastic heat fraction must be in [0,1]"},
      {"*MATERIAL, NAME=M\n*INELASTIC HEAT FRACTION\n-0.0001\n",
       "inelastic heat fraction must be in [0,1]"},
      {"*MATERIAL, NAME=M\n*MOHR COULOMB\n\n*MOHR COULOMB\n,10\n",
       "failed to parse Mohr-Coulomb friction angle"},
      {"*MATERIAL, NAME=M\n*MOHR COULOMB\n30\n", "failed to parse Mohr-Coulomb cohesion"},
      {"*MATERIAL, NAME=M\n*MOHR COULOMB\n30, 10, d\n",
       "failed to parse Mohr-Coulomb dilation angle"},
      {"*MATERIAL, NAME=M\n*MOHR COULOMB\n30, 10, 0, t\n",
       "failed to parse Mohr-Coulomb tensile strength"},
      {"*MATERIAL, NAME=M\n*MOHR COULOMB\n30, 10, 0, 0, abc\n",
       "failed to parse residual friction angle"},
      {"*MATERIAL, NAME=M\n*MOHR COULOMB\n30, 10, 0, 0, 0, c\n",
       "failed to parse residual cohesion"},
      {"*MATERIAL, NAME=M\n*MOHR COULOMB\n30, 10, 0, 0, 0, 0, 1e400\n",
       "failed to parse residual dilation angle"},
      {"*MATERIAL, NAME=M\n*MOHR COULOMB\n30, 10, 0, 0, 0, 0, 0, r\n",
       "failed to parse strength reduction factor"},
  };
  // Many tails define a material M, and a repeated name is an error of its own. The cases can
  // therefore share the name only as long as a read starts without the materials of the one
  // before.
  for (const auto& c : cases) {
    EXPECT_EQ(read_deck(tet_mesh + c.tail), kor::kor_err_input) << c.tail;
    // Printing the tail with a mismatch tells which deck failed, as the loop goes on to the
    // remaining cases.
    EXPECT_EQ(kor_test::last_error_message(), c.message) << c.tail;
  }
}

// The fifth field, abc, stops the line after four good ones. Fields are written one by one as they
// are parsed, so a failed read leaves a partly filled material.
TEST_F(inp_materials, a_failed_line_keeps_the_fields_stored_before_it) {
  ASSERT_EQ(read_deck(tet_mesh + "*MATERIAL, NAME=M\n*MOHR COULOMB\n30, 10, 6, 4, abc\n"),
            kor::kor_err_input);
  const auto& t = kor::db.material_table;
  // The angle is already in radians: it is converted when it is stored, not at the end of the
  // line.
  EXPECT_DOUBLE_EQ(t.mat_mc_phi(1), 30.0 * std::acos(-1.0) / 180.0);
  EXPECT_EQ(t.mat_mc_tension(1), 4.0);
  // Had the line been read to its end, the cohesion of 10 would stand here, as it does for SAND in
  // the first test.
  EXPECT_EQ(t.mat_yield0(1), 0.0); // set only after the whole line
}

} // namespace
