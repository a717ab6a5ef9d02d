// Decks that are broken in the ways hand-written, meshed and generated decks
// break: each must end the program with exit code 1 and one error line that
// says what is wrong, never a crash, a hang or a model read in part. And a
// deck read again in the same process must give the same model.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "api/kor_api.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/last_error.hpp"
#include "support/program_runner.hpp"

namespace {

using kor::control;
using kor::db;

// One tetrahedron with its material and section: every case below breaks
// this deck in one place.
const std::string nodes = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n";
const std::string element = "*ELEMENT, TYPE=C3D4, ELSET=E\n10, 1, 2, 3, 4\n";
const std::string material = "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000, 0.3\n"
                             "*SOLID SECTION, ELSET=E, MATERIAL=STEEL\n";
const std::string good_deck = nodes + element + material;

std::string with_node_line(const std::string& line) {
  return "*NODE\n" + line + "\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n" + element + material;
}

// Every byte value, many times over: no line of it is a keyword.
std::string binary_bytes() {
  std::string s;
  for (int k = 0; k < 64; ++k)
    for (int b = 0; b < 256; ++b)
      s += static_cast<char>(b == '*' ? 0 : b);
  return s;
}

// A node-set line of 100,000 characters whose last item is not an id: the
// line is read whole, so the fault at its end is found.
std::string long_line_deck() {
  std::string line;
  while (line.size() < 100000 - 3)
    line += "1, ";
  line += "X";
  return good_deck + "*NSET, NSET=LONG\n" + line + "\n";
}

struct malformed_case {
  const char* what;
  std::string deck;
  const char* message;
};

TEST(malformed_deck, ends_with_exit_code_1_and_names_the_fault) {
  const std::vector<malformed_case> cases = {
      {"truncated node line", with_node_line("1, 0.0"), "failed to parse node y coordinate"},
      {"truncated element line", nodes + element + "11, 1, 2\n" + material,
       "C3D4 element 11 has 2 nodes where its type has 4: an element's nodes go on one line"},
      {"unbalanced quote in a keyword",
       nodes + "*ELEMENT, TYPE='C3D4, ELSET=E\n10, 1, 2, 3, 4\n" + material,
       "unsupported Abaqus element type"},
      {"element naming a missing node", nodes + element + "11, 1, 2, 3, 99\n" + material,
       "element references unknown node id"},
      {"set naming itself", good_deck + "*NSET, NSET=A\nA\n", "failed to parse set item"},
      {"GENERATE with a zero increment", good_deck + "*NSET, NSET=A, GENERATE\n1, 4, 0\n",
       "generate increment must not be zero"},
      {"GENERATE with an increment beyond 32 bits",
       good_deck + "*ELSET, ELSET=A, GENERATE\n1, 4, 99999999999\n",
       "failed to parse generate increment"},
      {"coordinate overflowing to infinity", with_node_line("1, 1e999, 0, 0"),
       "failed to parse node x coordinate"},
      {"coordinate nan", with_node_line("1, 0, nan, 0"), "failed to parse node y coordinate"},
      {"binary bytes", binary_bytes(), "input file contains no nodes"},
      {"empty file", "", "input file contains no nodes"},
      {"line of 100,000 characters", long_line_deck(), "failed to parse set item"},
      // An id defined twice would be two nodes (elements) that no lookup tells apart.
      {"node id defined twice",
       "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n2, 5, 5, 5\n" + element + material,
       "duplicate node id 2"},
      {"element id defined twice", nodes + element + "10, 4, 3, 2, 1\n" + material,
       "duplicate element id 10"},
      // Text after a number is not dropped: the field is no number.
      {"unit after a modulus", nodes + element + "*MATERIAL, NAME=STEEL\n*ELASTIC\n210 GPa, 0.3\n",
       "failed to parse elastic modulus"},
      {"two coordinates in one field", with_node_line("1, 0 0, 0, 0"),
       "failed to parse node x coordinate"},
      {"text after a node id",
       nodes + "*ELEMENT, TYPE=C3D4, ELSET=E\n10, 1, 2, 3, 4 x\n" + material,
       "failed to parse element connectivity"},
      // Constants of another elasticity are never read as E and nu.
      {"anisotropic elasticity",
       nodes + element + "*MATERIAL, NAME=STEEL\n*ELASTIC, TYPE=ANISO\n1, 2\n",
       "unsupported INP parameter value: TYPE=ANISO"},
      {"engineering constants",
       nodes + element + "*MATERIAL, NAME=STEEL\n*ELASTIC, TYPE=ENGINEERING CONSTANTS\n1, 2\n",
       "unsupported INP parameter value: TYPE=ENGINEERING CONSTANTS"},
  };
  for (const malformed_case& c : cases) {
    SCOPED_TRACE(c.what);
    kor_test::temp_dir dir;
    dir.write("deck.inp", c.deck);
    const kor_test::program_result r = kor_test::run_program({"deck.inp"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(std::string("Korvane error: ") + c.message + "\n"), std::string::npos)
        << r.out;
  }
}

TEST(malformed_deck, the_error_report_names_the_line_and_the_log_keeps_both_lines) {
  kor_test::temp_dir dir;
  // Line 3 of the deck (a comment line and a keyword line above it) lacks z.
  dir.write("deck.inp", "** a mesh\n*NODE\n   1, 0, 0  ** no z\n2, 1, 0, 0\n" + element + material);
  const kor_test::program_result r = kor_test::run_program({"deck.inp"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string report = "Korvane error: failed to parse node z coordinate\n"
                             "  at line 3 of deck.inp: 1, 0, 0  ** no z\n";
  EXPECT_NE(r.out.find("Korvane error code:     1000\n" + report), std::string::npos) << r.out;
  EXPECT_NE(kor_test::read_file(dir.path() / "korvane.log").find(report), std::string::npos);

  // An element line of the fill pass, and a read that fails on no line at all.
  dir.write("deck.inp", nodes + "*ELEMENT, TYPE=C3D4, ELSET=E\n10, 1, 2, 3, 9\n" + material);
  const kor_test::program_result e = kor_test::run_program({"deck.inp"}, dir.path());
  EXPECT_NE(e.out.find("Korvane error: element references unknown node id\n"
                       "  at line 7 of deck.inp: 10, 1, 2, 3, 9\n"),
            std::string::npos)
      << e.out;
  // A section whose material is missing: found after the whole deck is read,
  // reported at the section's header.
  dir.write("deck.inp",
            nodes + element + "*MATERIAL, NAME=STEEL\n*SOLID SECTION, ELSET=E, material=IRON\n");
  const kor_test::program_result m = kor_test::run_program({"deck.inp"}, dir.path());
  EXPECT_NE(m.out.find("Korvane error: section references unknown material\n"
                       "  at line 9 of deck.inp: *SOLID SECTION, ELSET=E, material=IRON\n"),
            std::string::npos)
      << m.out;
  dir.write("deck.inp", nodes);
  const kor_test::program_result n = kor_test::run_program({"deck.inp"}, dir.path());
  EXPECT_NE(n.out.find("Korvane error: input file contains no elements\n[INFO]"), std::string::npos)
      << n.out;
}

TEST(malformed_deck, the_deck_above_reads_when_unbroken) {
  // The cases differ from this deck in their one fault only.
  kor_test::temp_dir dir;
  dir.write("deck.inp", good_deck + "*NSET, NSET=LONG\n1, 2, 3\n");
  const kor_test::program_result r = kor_test::run_program({"deck.inp"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// ---- Reading a deck again in the same process ----------------------------

// What a read leaves behind: the model database and the run controls the deck
// writes, as text, so that two reads compare whole.
class fingerprint {
public:
  template <class T> void add(const char* name, const kor::array1<T>& a) {
    out_ << name << '[' << a.has_storage() << ',' << a.size() << "]:";
    for (const T& x : a)
      out_ << ' ' << x;
    out_ << '\n';
  }
  template <class T> void add(const char* name, const kor::array2<T>& a) {
    out_ << name << '[' << a.nrow() << 'x' << a.ncol() << "]:";
    for (std::size_t i = 0; i < a.nrow() * a.ncol(); ++i)
      out_ << ' ' << a.data()[i];
    out_ << '\n';
  }
  template <class T> void add(const char* name, const T& x) { out_ << name << ": " << x << '\n'; }
  std::string str() const { return out_.str(); }

private:
  std::ostringstream out_ = [] {
    std::ostringstream s;
    s << std::hexfloat;
    return s;
  }();
};

std::string model_fingerprint() {
  fingerprint f;
  f.add("counts", std::to_string(db.nnode) + ' ' + std::to_string(db.nelem) + ' ' +
                      std::to_string(db.ndof) + ' ' + std::to_string(db.n_nset) + ' ' +
                      std::to_string(db.n_elset) + ' ' + std::to_string(db.n_surface) + ' ' +
                      std::to_string(db.n_material) + ' ' + std::to_string(db.n_section) + ' ' +
                      std::to_string(db.n_amp) + ' ' + std::to_string(db.nbc) + ' ' +
                      std::to_string(db.ncload) + ' ' + std::to_string(db.ndload) + ' ' +
                      std::to_string(db.nmpc) + ' ' + std::to_string(db.ncontact_pair));
  f.add("coord0", db.node_table.coord0);
  f.add("node_id", db.node_table.node_id_ext);
  f.add("conn", db.element_table.elem_conn);
  f.add("elem_id", db.element_table.elem_id_ext);
  f.add("elem_type", db.element_table.elem_type);
  f.add("elem_mat", db.element_table.elem_mat);
  f.add("elem_sec", db.element_table.elem_sec);
  f.add("dof_id", db.dof_table.dof_id);
  f.add("nset_name", db.set_table.nset_name);
  f.add("nset_items", db.set_table.nset_items);
  f.add("elset_name", db.set_table.elset_name);
  f.add("elset_items", db.set_table.elset_items);
  f.add("mat_name", db.material_table.mat_name);
  f.add("mat_e", db.material_table.mat_e);
  f.add("mat_density", db.material_table.mat_density);
  f.add("section_type", db.section_table.section_type);
  f.add("amp_time", db.amplitude_table.amp_time);
  f.add("bc_target", db.boundary_table.bc_target);
  f.add("cload_value", db.concentrated_load_table.cload_value);
  const kor::run_controls& c = control;
  f.add("analysis_type", c.analysis_type);
  f.add("time_end", c.time_end);
  f.add("dt_user", c.dt_user);
  f.add("nstep_max", c.nstep_max);
  f.add("use_user_dt", c.use_user_dt);
  f.add("static_increments", std::to_string(c.static_initial_increment) + ' ' +
                                 std::to_string(c.static_min_increment) + ' ' +
                                 std::to_string(c.static_max_increment));
  f.add("max_increment", c.max_increment);
  f.add("load_factor", c.load_factor);
  f.add("buckling", std::to_string(c.buckling_num_modes) + ' ' +
                        std::to_string(c.buckling_static_preload_req) + ' ' +
                        std::to_string(c.buckling_geom_line_count));
  f.add("cyclic", std::to_string(c.cyclic_pair_count) + ' ' + std::to_string(c.cyclic_num_sectors));
  f.add("nlc_method", c.nonlinear_continuation_method);
  f.add("nlc_radii",
        std::to_string(c.nlc_trust_radius) + ' ' + std::to_string(c.nlc_arc_length_radius));
  return f.str();
}

class deck_reread : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    int ierr = 0;
    kor::kor_initialize(ierr);
    ASSERT_EQ(ierr, 0);
  }
  void TearDown() override {
    int ierr = 0;
    kor::kor_finalize(ierr);
    std::filesystem::current_path(saved_);
  }

  // Reads and builds the deck; the model's fingerprint, or the error.
  std::string read(const std::string& text) {
    int ierr = 0;
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp(dir_.write("deck.inp", text).string(), ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    ::testing::internal::GetCapturedStdout();
    if (ierr != 0) return "error: " + kor_test::last_error_message();
    return model_fingerprint();
  }

  kor_test::temp_dir dir_;
  std::filesystem::path saved_;
};

// An explicit run of a clamped and loaded tetrahedron...
const std::string plain_deck = good_deck + "*NSET, NSET=BASE\n1, 2, 3\n"
                                           "*AMPLITUDE, NAME=RAMP\n0, 0, 1, 1\n"
                                           "*STEP\n*DYNAMIC\n1e-6, 1e-3\n"
                                           "*BOUNDARY\nBASE, 1, 3\n"
                                           "*CLOAD, AMPLITUDE=RAMP\n4, 3, -10.0\n*END STEP\n";

// ...and a deck on another mesh that writes every deck-set control: static
// increments, buckling with geometric lines, cyclic symmetry, continuation.
const std::string settings_deck =
    "*NODE\n1, 0, 0, 0\n2, 2, 0, 0\n3, 0, 2, 0\n4, 0, 0, 2\n5, 2, 2, 2\n"
    "*ELEMENT, TYPE=C3D4, ELSET=E\n1, 1, 2, 3, 4\n2, 2, 3, 4, 5\n"
    "*MATERIAL, NAME=ALU\n*DENSITY\n2.7e-9\n*ELASTIC\n70000, 0.33\n"
    "*SOLID SECTION, ELSET=E, MATERIAL=ALU\n"
    "*NONLINEAR CONTINUATION, METHOD=ARC_LENGTH, ARC_RADIUS=0.5, TRUST_RADIUS=2.0\n"
    "*CYCLIC SYMMETRY, SECTORS=4, DOF=3\n2, 3\n"
    "*STATIC\n0.1, 1.0, 0.01, 0.5\n*BUCKLING\n3\n"
    "*BUCKLING GEOMETRIC LINE\n1, 2, 5.0e3\n";

TEST_F(deck_reread, the_same_deck_twice_gives_the_same_model) {
  const std::string first = read(plain_deck);
  ASSERT_EQ(first.rfind("error", 0), std::string::npos) << first;
  EXPECT_EQ(read(plain_deck), first);
}

TEST_F(deck_reread, nothing_of_a_deck_in_between_carries_over) {
  const std::string first = read(plain_deck);
  ASSERT_EQ(first.rfind("error", 0), std::string::npos) << first;
  const std::string other = read(settings_deck);
  ASSERT_EQ(other.rfind("error", 0), std::string::npos) << other;
  ASSERT_NE(other, first);
  EXPECT_EQ(read(plain_deck), first);
}

TEST_F(deck_reread, a_failed_read_leaves_nothing_for_the_next) {
  const std::string first = read(plain_deck);
  ASSERT_EQ(first.rfind("error", 0), std::string::npos) << first;
  // Fails after its settings lines were read.
  EXPECT_EQ(read(settings_deck + "*NSET, NSET=BAD\nBAD\n"), "error: failed to parse set item");
  EXPECT_EQ(read(plain_deck), first);
}

} // namespace
