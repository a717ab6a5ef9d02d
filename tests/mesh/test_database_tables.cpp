/*
 * Tests how the set, material, section and section layer tables of the global database are
 * allocated, reset to their defaults and released. sample_fields pairs the address of each array
 * with its expected default and row count, and the expect helpers walk these lists, so the tests
 * for allocation, initialisation and release share one set of expectations. The tests work on the
 * one global db, so the fixture finalizes it before and after each of them. The later tests cover
 * counts of zero and below, a repeated allocation of one group, and the layer call, which also
 * changes the sections.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/kor_error.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_lifecycle.hpp"
#include "mesh/kor_database_state.hpp"

namespace {

using kor::array1;
using kor::db;

// The error code and the status of the query itself are dropped, so a caller checks the ierr of
// the failing call on its own and uses this for the text alone.
std::string last_message() {
  int code = 0;
  int ierr = 0;
  std::string message;
  kor::kor_get_last_error(code, message, ierr);
  return message;
}

// One array under test. The pointer leads into a table of the global db and owns nothing; it stays
// usable after finalize, when the table object is still there and only its storage is gone.
template <class T> struct field {
  const char* name;
  array1<T>* array;
  T value; // the default
};

// Every array of the set, material, section and layer tables with its
// default, and the row count it has in the model of allocate_sample_model.
struct table_fields {
  std::vector<field<std::string>> texts;
  std::vector<field<double>> reals;
  std::vector<field<int>> ints;
  // Entry i is the expected length of array i in the list of the same value type.
  std::vector<std::size_t> text_rows, real_rows, int_rows;
};

// Within a group the item count differs from the header count (5 and 2 for node sets, 3 and 1 for
// element sets), so an array sized by the wrong count of its own group shows a wrong length.
constexpr int sample_nsets = 2, sample_elsets = 1, sample_nset_items = 5, sample_elset_items = 3;
constexpr int sample_materials = 2, sample_plastic_items = 3, sample_sections = 2;
constexpr int sample_layers = 4;

// Takes addresses only and reads no array, so it does not matter whether the tables have storage
// at the time. An array that is added to one of the tables is checked by these tests only after it
// is listed here.
table_fields sample_fields() {
  kor::set_table& st = db.set_table;
  kor::material_table& m = db.material_table;
  kor::section_table& s = db.section_table;
  kor::section_layer_table& l = db.section_layer_table;
  table_fields f;
  // Field and row count are pushed together, which keeps the two vectors aligned. The array comes
  // in by reference because its address is kept.
  const auto text = [&](const char* n, array1<std::string>& a, const char* v, std::size_t rows) {
    f.texts.push_back({n, &a, v});
    f.text_rows.push_back(rows);
  };
  const auto real = [&](const char* n, array1<double>& a, double v, std::size_t rows) {
    f.reals.push_back({n, &a, v});
    f.real_rows.push_back(rows);
  };
  const auto integer = [&](const char* n, array1<int>& a, int v, std::size_t rows) {
    f.ints.push_back({n, &a, v});
    f.int_rows.push_back(rows);
  };
  // Names, starts and counts have one row per set, while nset_items is one flat list for all node
  // sets and so has 5 rows for the 2 sets.
  text("nset_name", st.nset_name, "", sample_nsets);
  integer("nset_start", st.nset_start, 0, sample_nsets);
  integer("nset_count", st.nset_count, 0, sample_nsets);
  integer("nset_items", st.nset_items, 0, sample_nset_items);
  text("elset_name", st.elset_name, "", sample_elsets);
  integer("elset_start", st.elset_start, 0, sample_elsets);
  integer("elset_count", st.elset_count, 0, sample_elsets);
  integer("elset_items", st.elset_items, 0, sample_elset_items);

  const std::size_t nm = sample_materials;
  text("mat_name", m.mat_name, "", nm);
  // The four model fields default to a word, unlike the other text fields listed here, which
  // default to blank.
  text("mat_plastic_model", m.mat_plastic_model, "ELASTIC", nm);
  text("mat_rate_model", m.mat_rate_model, "NONE", nm);
  text("mat_temp_model", m.mat_temp_model, "NONE", nm);
  text("mat_failure_model", m.mat_failure_model, "NONE", nm);
  // These fields have two things in common: one row per material and the default 0.0. A field that
  // differs in either belongs outside the loop, as the ones below do.
  for (auto [n, a] : std::vector<std::pair<const char*, array1<double>*>>{
           {"mat_density", &m.mat_density},
           {"mat_e", &m.mat_e},
           {"mat_nu", &m.mat_nu},
           {"mat_sde_e_tension", &m.mat_sde_e_tension},
           {"mat_sde_e_compression", &m.mat_sde_e_compression},
           {"mat_sde_transition", &m.mat_sde_transition},
           {"mat_yield0", &m.mat_yield0},
           {"mat_hardening_modulus", &m.mat_hardening_modulus},
           {"mat_eqps_fail", &m.mat_eqps_fail},
           {"mat_jc_a", &m.mat_jc_a},
           {"mat_jc_b", &m.mat_jc_b},
           {"mat_jc_n", &m.mat_jc_n},
           {"mat_jc_c", &m.mat_jc_c},
           {"mat_jc_m", &m.mat_jc_m},
           {"mat_jc_tmelt", &m.mat_jc_tmelt},
           {"mat_jc_chi", &m.mat_jc_chi},
           {"mat_jc_cp", &m.mat_jc_cp},
           {"mat_jc_d1", &m.mat_jc_d1},
           {"mat_jc_d2", &m.mat_jc_d2},
           {"mat_jc_d3", &m.mat_jc_d3},
           {"mat_jc_d4", &m.mat_jc_d4},
           {"mat_jc_d5", &m.mat_jc_d5},
           {"mat_mc_phi", &m.mat_mc_phi},
           {"mat_mc_cohesion", &m.mat_mc_cohesion},
           {"mat_mc_dilation", &m.mat_mc_dilation},
           {"mat_mc_tension", &m.mat_mc_tension},
           {"mat_mc_res_phi", &m.mat_mc_res_phi},
           {"mat_mc_res_cohesion", &m.mat_mc_res_cohesion},
           {"mat_mc_res_dilation", &m.mat_mc_res_dilation}}) {
    real(n, *a, 0.0, nm);
  }
  // The nonzero defaults need lines of their own. They matter to validation too: it rejects a
  // J2_JC material whose mat_jc_epsdot0 is 0, so a row that never sets the value passes only
  // because of the 1.0.
  real("mat_jc_epsdot0", m.mat_jc_epsdot0, 1.0, nm);
  real("mat_jc_troom", m.mat_jc_troom, 293.15, nm);
  real("mat_mc_reduction", m.mat_mc_reduction, 1.0, nm);
  integer("mat_plastic_start", m.mat_plastic_start, 0, nm);
  integer("mat_plastic_count", m.mat_plastic_count, 0, nm);
  // The curve points of all materials share one list, so the length is the 3 plastic items and not
  // the 2 materials.
  real("mat_plastic_stress", m.mat_plastic_stress, 0.0, sample_plastic_items);
  real("mat_plastic_strain", m.mat_plastic_strain, 0.0, sample_plastic_items);

  text("section_type", s.section_type, "", sample_sections);
  text("section_elset_name", s.section_elset_name, "", sample_sections);
  text("section_material_name", s.section_material_name, "", sample_sections);
  real("section_thickness", s.section_thickness, 0.0, sample_sections);
  integer("section_layer_start", s.section_layer_start, 0, sample_sections);
  integer("section_layer_count", s.section_layer_count, 0, sample_sections);

  text("section_layer_material_name", l.section_layer_material_name, "", sample_layers);
  integer("section_layer_material", l.section_layer_material, 0, sample_layers);
  real("section_layer_thickness", l.section_layer_thickness, 0.0, sample_layers);
  return f;
}

// Comparing whole vectors checks length and contents at once: mat_jc_troom must equal {293.15,
// 293.15}. The ASSERT leaves this function at the first array without storage, so the rest of that
// list is not looked at, but the caller still goes on to the next list.
template <class T>
void expect_defaults(const std::vector<field<T>>& fields, const std::vector<std::size_t>& rows) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const field<T>& f = fields[i];
    ASSERT_TRUE(f.array->has_storage()) << f.name;
    EXPECT_EQ(f.array->vec(), std::vector<T>(rows[i], f.value)) << f.name;
  }
}

// EXPECT is enough here, as nothing is read from the arrays, and one run then names each array
// that still has storage.
template <class T> void expect_no_storage(const std::vector<field<T>>& fields) {
  for (const field<T>& f : fields)
    EXPECT_FALSE(f.array->has_storage()) << f.name;
}

void expect_all_defaults(const table_fields& f) {
  expect_defaults(f.texts, f.text_rows);
  expect_defaults(f.reals, f.real_rows);
  expect_defaults(f.ints, f.int_rows);
}

void expect_nothing_stored(const table_fields& f) {
  expect_no_storage(f.texts);
  expect_no_storage(f.reals);
  expect_no_storage(f.ints);
}

// finalize is static and separate from SetUp because tests also call it in the middle of their
// work. It runs before a test as well as after it, so that a test does not depend on what ran
// earlier in the same process.
class database_tables : public ::testing::Test {
protected:
  void SetUp() override { finalize(); }
  void TearDown() override { finalize(); }
  static void finalize() {
    // Starts at -1 so that a call that leaves ierr untouched fails the check instead of passing
    // for a success.
    int ierr = -1;
    kor::database_finalize(ierr);
    ASSERT_EQ(ierr, 0);
  }
  // The model allocation followed by the reader's layer allocation.
  static void allocate_sample_model() {
    int ierr = -1;
    // 2 nodes and 1 element come first, then the counts of the tables under test. The five zeros
    // stand for amplitudes, amplitude points and loads, which these tests do not look at.
    kor::database_allocate_model(2, 1, sample_nsets, sample_elsets, sample_nset_items,
                                 sample_elset_items, sample_materials, sample_plastic_items,
                                 sample_sections, 0, 0, 0, 0, 0, ierr);
    ASSERT_EQ(ierr, 0);
    kor::database_allocate_sec_layers(sample_layers, ierr);
    ASSERT_EQ(ierr, 0);
  }
};

TEST_F(database_tables, allocation_gives_every_field_its_default_and_initialisation_restores_it) {
  allocate_sample_model();
  // Built once and used again after the fill and the initialisation, which works because it holds
  // addresses and expected values but no copy of the contents.
  const table_fields f = sample_fields();
  expect_all_defaults(f);
  EXPECT_EQ(db.n_nset, sample_nsets);
  EXPECT_EQ(db.n_elset, sample_elsets);
  EXPECT_EQ(db.n_material, sample_materials);
  EXPECT_EQ(db.n_plastic_item, sample_plastic_items);
  EXPECT_EQ(db.n_section, sample_sections);
  EXPECT_EQ(db.n_section_layer, sample_layers);

  // A filled model: every entry off its default.
  for (const auto& x : f.texts)
    x.array->fill("FILLED");
  // -7.5, like FILLED and 9 for the other two types, is no field's default, so an array that
  // initialisation skips fails the comparison below.
  for (const auto& x : f.reals)
    x.array->fill(-7.5);
  for (const auto& x : f.ints)
    x.array->fill(9);
  int ierr = -1;
  kor::database_initialize_storage(ierr);
  ASSERT_EQ(ierr, 0);
  expect_all_defaults(f);
  // Initialisation resets contents and keeps sizes: the counts stay, and the arrays must still
  // have the sample row counts.
  EXPECT_EQ(db.n_material, sample_materials);
  EXPECT_EQ(db.n_section_layer, sample_layers);
}

TEST_F(database_tables, finalisation_releases_every_table_and_can_run_twice) {
  allocate_sample_model();
  const table_fields f = sample_fields();
  // The second round finalizes a database that is already empty, which must succeed and leave the
  // same state.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    finalize();
    expect_nothing_stored(f);
    // Before the first round the sum is 2 + 1 + 2 + 3 + 2 + 4 = 14, so a count that was not reset
    // shows up here.
    EXPECT_EQ(db.n_nset + db.n_elset + db.n_material + db.n_plastic_item + db.n_section +
                  db.n_section_layer,
              0);
  }
}

TEST_F(database_tables, a_group_is_created_only_for_a_count_above_zero) {
  struct count_case {
    int nsets, elsets, nset_items, elset_items, materials, plastic_items, sections;
  };
  // No finalize runs between the cases, so the model call must also drop what the case before
  // left: the third creates nset_name with 2 rows, and the fourth, with 0 node sets, expects it to
  // have no storage.
  for (const count_case& c :
       {count_case{0, 0, 0, 0, 0, 0, 0}, count_case{-1, -2, -3, -4, -5, -6, -7},
        count_case{2, 0, 5, 0, 0, 4, 0}, count_case{0, 3, 0, 6, 2, 0, 1}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.nsets << " " << c.elsets << " " << c.nset_items << " " << c.elset_items << " "
                 << c.materials << " " << c.plastic_items << " " << c.sections);
    int ierr = -1;
    kor::database_allocate_model(1, 1, c.nsets, c.elsets, c.nset_items, c.elset_items, c.materials,
                                 c.plastic_items, c.sections, 0, 0, 0, 0, 0, ierr);
    ASSERT_EQ(ierr, 0);
    // Returns -1 for no storage, which keeps that state apart from an array that exists with 0
    // rows.
    const auto rows = [](const auto& a) -> long {
      return a.has_storage() ? static_cast<long>(a.size()) : -1;
    };
    // A count of 5 expects 5 rows, while 0 and -4 both expect no storage.
    const auto expected = [](int count) -> long { return count > 0 ? count : -1; };
    const kor::set_table& st = db.set_table;
    const kor::material_table& m = db.material_table;
    const kor::section_table& s = db.section_table;
    EXPECT_EQ(rows(st.nset_name), expected(c.nsets));
    EXPECT_EQ(rows(st.nset_count), expected(c.nsets));
    EXPECT_EQ(rows(st.nset_items), expected(c.nset_items));
    EXPECT_EQ(rows(st.elset_name), expected(c.elsets));
    EXPECT_EQ(rows(st.elset_start), expected(c.elsets));
    EXPECT_EQ(rows(st.elset_items), expected(c.elset_items));
    EXPECT_EQ(rows(m.mat_name), expected(c.materials));
    EXPECT_EQ(rows(m.mat_plastic_count), expected(c.materials));
    // The curve arrays follow their own count: the third case has 4 plastic items and no material,
    // and they must exist although mat_name does not.
    EXPECT_EQ(rows(m.mat_plastic_stress), expected(c.plastic_items));
    EXPECT_EQ(rows(m.mat_plastic_strain), expected(c.plastic_items));
    EXPECT_EQ(rows(s.section_type), expected(c.sections));
    EXPECT_EQ(rows(s.section_layer_count), expected(c.sections));
    // The counts are stored as given, negative ones included.
    EXPECT_EQ(db.n_nset, c.nsets);
    EXPECT_EQ(db.n_material, c.materials);
    EXPECT_EQ(db.n_section, c.sections);
  }
}

// The group calls do not release old storage first, unlike database_allocate_model, so the same
// call made twice must fail and name its group.
TEST_F(database_tables, a_second_allocation_without_release_fails_with_the_group_message) {
  struct repeat_case {
    const char* what;
    void (*allocate)(int& ierr);
    const char* message;
  };
  // Each case asks for one group and passes 0 for the others, so the message can only come from
  // that group.
  const repeat_case cases[] = {
      {"node set headers", [](int& e) { kor::database_allocate_sets(2, 0, 0, 0, e); },
       "failed to allocate node set headers"},
      {"node set items", [](int& e) { kor::database_allocate_sets(0, 0, 5, 0, e); },
       "failed to allocate node set items"},
      {"element set headers", [](int& e) { kor::database_allocate_sets(0, 1, 0, 0, e); },
       "failed to allocate element set headers"},
      {"element set items", [](int& e) { kor::database_allocate_sets(0, 0, 0, 4, e); },
       "failed to allocate element set items"},
      {"materials", [](int& e) { kor::database_allocate_materials(2, 0, e); },
       "failed to allocate material arrays"},
      {"plastic curve", [](int& e) { kor::database_allocate_materials(0, 3, e); },
       "failed to allocate plastic curve arrays"},
      {"sections", [](int& e) { kor::database_allocate_sections(1, e); },
       "failed to allocate section arrays"},
  };
  for (const repeat_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the group of the case before, so that the first allocation of each case starts from
    // empty tables and the second one alone fails.
    finalize();
    int ierr = -1;
    c.allocate(ierr);
    ASSERT_EQ(ierr, 0);
    c.allocate(ierr);
    EXPECT_EQ(ierr, kor::kor_err_internal);
    EXPECT_EQ(last_message(), c.message);
  }
}

// The layer call may be repeated, unlike the group calls. A successful call also sets the layer
// range of each section to 0, since the old ranges would refer to rows of a list that is gone.
TEST_F(database_tables, layer_allocation_starts_the_list_afresh_and_detaches_the_sections) {
  allocate_sample_model();
  kor::section_table& s = db.section_table;
  kor::section_layer_table& l = db.section_layer_table;
  s.section_type(2) = "SHELL_COMPOSITE";
  s.section_thickness(2) = 5.0;
  s.section_layer_start(2) = 1;
  s.section_layer_count(2) = 2;
  l.section_layer_thickness(1) = 2.0;
  l.section_layer_material_name(2) = "STEEL";

  // A negative count changes nothing.
  int ierr = -1;
  // The count must be refused before anything is released: the 4 layers, their values and the
  // range of section 2 are all still there afterwards.
  kor::database_allocate_sec_layers(-1, ierr);
  EXPECT_EQ(ierr, kor::kor_err_input);
  EXPECT_EQ(last_message(), "number of shell section layers must be non-negative");
  EXPECT_EQ(db.n_section_layer, sample_layers);
  EXPECT_EQ(l.section_layer_thickness(1), 2.0);
  EXPECT_EQ(s.section_layer_count(2), 2);

  // Again with a count: fresh defaults of the new length.
  kor::database_allocate_sec_layers(2, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(db.n_section_layer, 2);
  // The 2.0 and STEEL written earlier lie within the first 2 rows, so they would still show if the
  // list were merely shortened from 4 rows to 2.
  EXPECT_EQ(l.section_layer_thickness.vec(), std::vector<double>(2, 0.0));
  EXPECT_EQ(l.section_layer_material_name.vec(), std::vector<std::string>(2, ""));
  EXPECT_EQ(s.section_layer_start.vec(), std::vector<int>(2, 0));
  EXPECT_EQ(s.section_layer_count.vec(), std::vector<int>(2, 0));

  // With 0: no layer list, the sections keep everything but their ranges.
  s.section_layer_start(2) = 1;
  s.section_layer_count(2) = 2;
  // The range was set again just above because the call before had cleared it; otherwise the zeros
  // checked below would prove nothing about this call.
  kor::database_allocate_sec_layers(0, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(db.n_section_layer, 0);
  EXPECT_FALSE(l.section_layer_material_name.has_storage());
  EXPECT_FALSE(l.section_layer_material.has_storage());
  EXPECT_FALSE(l.section_layer_thickness.has_storage());
  EXPECT_EQ(s.section_layer_start(2), 0);
  EXPECT_EQ(s.section_layer_count(2), 0);
  EXPECT_EQ(s.section_type(2), "SHELL_COMPOSITE");
  EXPECT_EQ(s.section_thickness(2), 5.0);
}

// The ranges are reset only if the section arrays exist. Here none were allocated, and the layer
// call must neither fail nor create them.
TEST_F(database_tables, layers_without_sections_are_allocated_alone) {
  int ierr = -1;
  kor::database_allocate_sec_layers(3, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(db.n_section_layer, 3);
  EXPECT_EQ(db.section_layer_table.section_layer_material.vec(), std::vector<int>(3, 0));
  EXPECT_FALSE(db.section_table.section_layer_start.has_storage());
}

} // namespace
