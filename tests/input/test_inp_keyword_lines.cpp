// Keyword lines as engineers and their mesh generators write them: each line
// is the keyword it names and no other, output requests of other programs
// pass with their data, and a standard parameter is accepted, accepted and
// named as ignored, or refused at its line, never read with another meaning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kor_error.hpp"
#include "deck_test.hpp"
#include "support/program_runner.hpp"

namespace {

using kor_test::deck_test;

// A tetrahedron held at its base and loaded at its tip; "@" marks where a
// row's lines go when it replaces nothing.
const std::string solid_deck = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n"
                               "*ELEMENT, TYPE=C3D4, ELSET=SOLID\n10, 1, 2, 3, 4\n"
                               "*NSET, NSET=BASE\n1, 2, 3\n"
                               "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n"
                               "*ELASTIC\n210000.0, 0.3\n"
                               "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL\n"
                               "*STEP\n*STATIC\n*BOUNDARY\nBASE, 1, 3\n*CLOAD\n4, 3, -1.0\n"
                               "@*END STEP\n";

// One plate element clamped along one edge.
const std::string shell_deck = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                               "*ELEMENT, TYPE=S4, ELSET=PLATE\n1, 1, 2, 3, 4\n"
                               "*NSET, NSET=EDGE\n1, 4\n"
                               "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n"
                               "*ELASTIC\n210000.0, 0.3\n"
                               "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL\n0.01\n"
                               "*STATIC\n*BOUNDARY\nEDGE, 1, 6\n@";

enum class verdict { accepted, warned, refused };

struct line_case {
  const std::string& deck;
  const char* replaced; // a line of the deck the row's lines take the place of; "" for "@"
  const char* lines;    // the first is the line the verdict is about
  verdict expect;
  const char* text;              // the warning or the error message
  const char* at_line = nullptr; // the refused line when it is not the first
};

std::string deck_with(const line_case& c) {
  std::string deck = c.deck;
  const std::string at = *c.replaced != '\0' ? std::string(c.replaced) + "\n" : "@";
  const std::size_t pos = deck.find(at);
  EXPECT_NE(pos, std::string::npos) << at;
  deck.replace(pos, at.size(), std::string(c.lines) + (*c.replaced != '\0' ? "\n" : ""));
  const std::size_t mark = deck.find('@');
  if (mark != std::string::npos) deck.erase(mark, 1);
  return deck;
}

std::vector<std::string> warnings_of(const std::string& out) {
  std::vector<std::string> w;
  for (const std::string& line : kor_test::split_lines(out)) {
    if (line.rfind("[WARNING] ", 0) == 0) w.push_back(line.substr(10));
  }
  return w;
}

class inp_keyword_lines : public deck_test {};

TEST_F(inp_keyword_lines, each_line_is_accepted_named_as_ignored_or_refused_at_its_line) {
  using enum verdict;
  const std::string& solid = solid_deck;
  const std::string& shell = shell_deck;
  const char* another = "it steers only how another program solves";
  const char* pairing = "Korvane pairs facets surface to surface";
  const std::string step_ignored = std::string("*STEP, UNSYMM=YES is ignored: ") + another;
  const std::string solver_ignored =
      std::string("*STATIC, SOLVER=ITERATIVE is ignored: ") + another;
  const std::string dynamic_solver =
      std::string("*DYNAMIC, SOLVER=DIRECT SPARSE is ignored: ") + another;
  const std::string controls_ignored =
      std::string("*CONTROLS is ignored with its data lines: ") + another;
  const std::string node_to_surface =
      std::string("*CONTACT PAIR, TYPE=NODE TO SURFACE is ignored: ") + pairing;
  const std::string small_sliding =
      std::string("*CONTACT PAIR, SMALL SLIDING is ignored: ") + pairing;
  // Two nodes at a radius of 90, 30 degrees apart, written to 5 significant digits.
  const std::string cyclic_nodes =
      "*NODE\n20, 9.0000e+01, 0.0000e+00, 0.0000e+00\n21, 7.7942e+01, 4.5000e+01, 0.0000e+00\n";
  const std::string twelve = "*CYCLIC SYMMETRY, SECTORS=12\n20, 21\n" + cyclic_nodes;
  const std::string thirteen = "*CYCLIC SYMMETRY, SECTORS=13\n20, 21\n" + cyclic_nodes;
  const std::string reversed = "*CYCLIC SYMMETRY, SECTORS=12\n21, 20\n" + cyclic_nodes;
  const line_case cases[] = {
      // Output requests of other programs, with their data lines.
      {solid, "", "*NODE OUTPUT\nU, RF\n", accepted, ""},
      {solid, "", "*Element Output, elset=SOLID\nS, E\n", accepted, ""},
      {solid, "", "*CONTACT OUTPUT\nCSTRESS\n", accepted, ""},
      {solid, "", "*CONTACT PRINT\nCSTRESS\n", accepted, ""},
      {solid, "", "*CONTACT FILE\nCSTRESS\n", accepted, ""},
      {solid, "", "*ENERGY PRINT\n", accepted, ""},
      {solid, "", "*SECTION PRINT, NAME=S1\nSOF\n", accepted, ""},
      {solid, "", "*TIME POINTS, NAME=T\n0.5, 1.0\n", accepted, ""},
      // A longer word is another keyword; blanks before the comma are not.
      {solid, "", "*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n", refused,
       "unsupported INP keyword: *SURFACE BEHAVIOR"},
      {solid, "*STATIC", "*DYNAMIC TEMPERATURE-DISPLACEMENT\n1.0, 1.0", refused,
       "unsupported INP keyword: *DYNAMIC TEMPERATURE-DISPLACEMENT"},
      {solid, "*NSET, NSET=BASE", "*NSET  , NSET=BASE", accepted, ""},
      {solid, "*STATIC", "*STATICS", refused, "unsupported INP keyword: *STATICS"},
      {solid, "", "*INCLUDE, INPUT=mesh.inp\n", refused, "unsupported INP keyword: *INCLUDE"},
      // Parameters whose value is what Korvane does.
      {solid, "*STATIC", "*STATIC, DIRECT\n0.5, 1.0", accepted, ""},
      {solid, "*STATIC", "*DYNAMIC, EXPLICIT\n1.0e-3, 1.0e-2", accepted, ""},
      {solid, "*STATIC", "*DYNAMIC, EXPLICIT, DIRECT\n1.0e-3, 1.0e-2", accepted, ""},
      {solid, "*ELASTIC", "*ELASTIC, TYPE=ISO", accepted, ""},
      {solid, "*BOUNDARY", "*BOUNDARY, OP=MOD", accepted, ""},
      {solid, "*BOUNDARY", "*BOUNDARY, OP=NEW", accepted, ""},
      {solid, "*BOUNDARY", "*BOUNDARY, TYPE=DISPLACEMENT", accepted, ""},
      {solid, "*CLOAD", "*CLOAD, OP=NEW", accepted, ""},
      {solid, "", "*DLOAD, OP=MOD\nSOLID, GRAV, 9810.0, 0, 0, -1\n", accepted, ""},
      {solid, "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL",
       "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL, OFFSET=0", accepted, ""},
      {shell, "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL",
       "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL, OFFSET=0.0", accepted, ""},
      {solid, "*NSET, NSET=BASE", "*NSET, NSET=BASE, INTERNAL, UNSORTED", accepted, ""},
      {solid, "", "*ELSET, ELSET=TIP, UNSORTED, INTERNAL\n10\n", accepted, ""},
      {solid, "", "*AMPLITUDE, NAME=A, TIME=STEP TIME\n0, 0, 1, 1\n", accepted, ""},
      {solid, "", "*AMPLITUDE, NAME=A, TIME=TOTAL TIME\n0, 0, 1, 1\n", accepted, ""},
      {solid, "", "*CONTACT PAIR, TYPE=SURFACE TO SURFACE, SLAVE=BASE, MASTER=LID, PENALTY=1e3\n",
       accepted, ""},
      // Parameters that only steer how another program solves or writes.
      {solid, "*STEP", "*STEP, UNSYMM=YES", warned, step_ignored.c_str()},
      {solid, "*STATIC", "*STATIC, SOLVER=ITERATIVE", warned, solver_ignored.c_str()},
      {solid, "*STATIC", "*DYNAMIC, SOLVER=DIRECT SPARSE\n1.0e-3, 1.0e-2", warned,
       dynamic_solver.c_str()},
      {solid, "", "*CONTROLS, PARAMETERS=TIME INCREMENTATION\n8, 10\n", warned,
       controls_ignored.c_str()},
      {solid, "", "*RESTART, WRITE, FREQUENCY=10\n", warned,
       "*RESTART, WRITE is ignored: restart files are written through the library"},
      {solid, "", "*CONTACT PAIR, TYPE=NODE TO SURFACE, SLAVE=BASE, MASTER=LID, PENALTY=1e3\n",
       warned, node_to_surface.c_str()},
      {solid, "", "*CONTACT PAIR, SMALL SLIDING, SLAVE=BASE, MASTER=LID, PENALTY=1e3\n", warned,
       small_sliding.c_str()},
      {shell, "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL",
       "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL, SECTION INTEGRATION=GAUSS", warned,
       "*SHELL SECTION, SECTION INTEGRATION=GAUSS is ignored: Korvane integrates through the "
       "thickness by its own rule"},
      // Values that would change the answer.
      {shell, "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL",
       "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL, OFFSET=SPOS", refused,
       "unsupported INP parameter value: OFFSET=SPOS"},
      {solid, "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL",
       "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL, OFFSET=0.5", refused,
       "unsupported INP parameter value: OFFSET=0.5"},
      {solid, "", "*BOUNDARY, OP=NEW\nBASE, 1, 1\n", refused,
       "unsupported INP parameter value: OP=NEW"},
      {solid, "", "*CLOAD, OP=NEW\n4, 1, 1.0\n", refused,
       "unsupported INP parameter value: OP=NEW"},
      {solid, "*BOUNDARY", "*BOUNDARY, OP=REPLACE", refused,
       "unsupported INP parameter value: OP=REPLACE"},
      {solid, "*BOUNDARY", "*BOUNDARY, TYPE=VELOCITY", refused,
       "unsupported INP parameter value: TYPE=VELOCITY"},
      {solid, "*BOUNDARY", "*Boundary, type=acceleration", refused,
       "unsupported INP parameter value: TYPE=ACCELERATION"},
      {solid, "", "*CONTACT PAIR, ADJUST=0.01, SLAVE=BASE, MASTER=LID, PENALTY=1e3\n", refused,
       "unsupported INP parameter value: ADJUST=0.01"},
      {solid, "", "*CONTACT PAIR, TYPE=NODE TO NODE, SLAVE=BASE, MASTER=LID, PENALTY=1e3\n",
       refused, "unsupported INP parameter value: TYPE=NODE TO NODE"},
      {solid, "", "*AMPLITUDE, NAME=A, TIME=SIMULATION TIME\n0, 0, 1, 1\n", refused,
       "unsupported INP parameter value: TIME=SIMULATION TIME"},
      {solid, "*STATIC", "*STATIC, DIRECT=NO STOP", refused,
       "unsupported INP parameter value: DIRECT=NO STOP"},
      {solid, "*ELASTIC", "*ELASTIC, TYPE=ORTHOTROPIC", refused,
       "unsupported INP parameter value: TYPE=ORTHOTROPIC"},
      {solid, "", "*RESTART, READ\n", refused, "unsupported INP parameter value: READ"},
      {solid, "*NSET, NSET=BASE", "*NSET, NSET=BASE, INPUT=base.inp", refused,
       "unsupported INP parameter value: INPUT=BASE.INP"},
      {solid, "", "*NODE OUTPUT, INPUT=more.inp\nU\n", refused,
       "unsupported INP parameter value: INPUT=MORE.INP"},
      // A parameter named twice: a second value would be dropped unseen; the
      // same value again means the same.
      {solid, "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL",
       "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL, MATERIAL=OTHER", refused,
       "INP parameter given twice with different values: MATERIAL=STEEL, MATERIAL=OTHER"},
      {solid, "*MATERIAL, NAME=STEEL", "*MATERIAL, NAME=STEEL, name='Other'", refused,
       "INP parameter given twice with different values: NAME=STEEL, NAME=OTHER"},
      {solid, "*NSET, NSET=BASE", "*NSET, NSET=BASE, GENERATE, GENERATE=NO\n1, 3", refused,
       "INP parameter given twice with different values: GENERATE, GENERATE=NO"},
      {solid, "*BOUNDARY", "*BOUNDARY, OP=MOD, OP=NEW", refused,
       "INP parameter given twice with different values: OP=MOD, OP=NEW"},
      {solid, "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL",
       "*SOLID SECTION, ELSET=SOLID, MATERIAL=STEEL, material=\"steel\"", accepted, ""},
      {solid, "", "*NODE OUTPUT, NSET=A, NSET=B\nU\n", accepted, ""},
      // A name the format does not have.
      {solid, "*NSET, NSET=BASE", "*NSET, NSET=BASE, INTERNALS", refused,
       "unsupported INP parameter: INTERNALS"},
      // Data lines the reader would misread.
      {solid, "BASE, 1, 3", "BASE, ENCASTRE", refused,
       "named boundary types are not supported: ENCASTRE"},
      {solid, "BASE, 1, 3", "BASE, xsymm", refused,
       "named boundary types are not supported: XSYMM"},
      // *DYNAMIC lines of decks that read the one value as the increment.
      {solid, "*STATIC", "*DYNAMIC\n, 1.5e-05", accepted, ""},
      {solid, "*STATIC", "*DYNAMIC, EXPLICIT\n1.5e-05", warned,
       "*DYNAMIC data line with one value is read as the total time 1.50000E-05 (the time step "
       "estimated), where decks of this format mean the time increment 1.50000E-05: write \", "
       "1.50000E-05\" for the total time alone, or the increment and the total time"},
      {solid, "*STATIC", "*DYNAMIC, EXPLICIT, DIRECT\n, 1.5e-05", refused,
       "*DYNAMIC, DIRECT needs the time increment: field 1 of its data line is blank",
       ", 1.5e-05"},
      // Ids are positive.
      {solid, "4, 0, 0, 1", "-4, 0, 0, 1", refused, "node id must be positive: -4"},
      {solid, "10, 1, 2, 3, 4", "-2, 1, 2, 3, 4", refused, "element id must be positive: -2"},
      {solid, "10, 1, 2, 3, 4", "0, 1, 2, 3, 4", refused, "element id must be positive: 0"},
      // The continuation line would name an element that exists.
      {solid, "", "*ELEMENT, TYPE=C3D4\n11, 1, 2,\n10, 3, 4\n", refused,
       "C3D4 element 11 has 2 nodes where its type has 4: an element's nodes go on one line",
       "11, 1, 2,"},
      // A tab after a comma, and blanks and tabs around a parameter, are
      // blanks: the set keeps its name, which the boundary uses.
      {solid, "*NSET, NSET=BASE", "*NSET,\tNSET=BASE", accepted, ""},
      {solid, "*NSET, NSET=BASE", "*NSET \t,\t NSET\t=\tBASE \t, \tINTERNAL", accepted, ""},
      {solid, "*NODE", "*NODE,\tNSET=NALL", accepted, ""},
      {solid, "*NSET, NSET=BASE", "*NSET,\tNSET=BASE,\tGENRATE", refused,
       "unsupported INP parameter: GENRATE"},
      // A node named twice collapses the element.
      {solid, "10, 1, 2, 3, 4", "10, 1, 2, 3, 3", refused,
       "C3D4 element 10 names node 3 twice: an element's nodes must be distinct"},
      // Faces the element type does not have: the surface would hold no facet.
      {solid, "", "*SURFACE, NAME=UP\n10, SPOS\n", refused,
       "surface face SPOS does not exist on C3D4 element 10, which has 4 faces: SPOS and SNEG "
       "name the sides of a shell",
       "10, SPOS"},
      {solid, "", "*SURFACE, NAME=UP\nSOLID, sneg\n", refused,
       "surface face SNEG does not exist on C3D4 element 10, which has 4 faces: SPOS and SNEG "
       "name the sides of a shell",
       "SOLID, sneg"},
      {solid, "", "*SURFACE, NAME=UP\nSOLID, S5\n", refused,
       "surface face S5 does not exist on C3D4 element 10, which has 4 faces", "SOLID, S5"},
      {shell, "", "*SURFACE, NAME=UP\nPLATE, S3\n", refused,
       "surface face S3 does not exist on S4 element 1, which has 1 face", "PLATE, S3"},
      {shell, "", "*SURFACE, NAME=UP\nPLATE, SPOS\n", accepted, ""},
      // Cyclic pairs written to 5 significant digits at a radius of 90 (the
      // turn misses by 2.9e-4); a wrong sector count or reversed pair still
      // does not fit.
      {solid, "", twelve.c_str(), accepted, ""},
      {solid, "", thirteen.c_str(), refused,
       "cyclic symmetry pair 20, 21 does not fit SECTORS=13: node 20 at (9.0000E+01, 0.0000E+00, "
       "0.0000E+00) turns to (7.9691E+01, 4.1825E+01, 0.0000E+00), 3.625E+00 from node 21 at "
       "(7.7942E+01, 4.5000E+01, 0.0000E+00)",
       "20, 21"},
      {solid, "", reversed.c_str(), refused,
       "cyclic symmetry pair 21, 20 has its nodes in the wrong order: node 20 at (9.0000E+01, "
       "0.0000E+00, 0.0000E+00) turns to node 21 at (7.7942E+01, 4.5000E+01, 0.0000E+00); a "
       "pair's first node turns onto its second",
       "21, 20"},
      // A composite layer line is thickness, material: the usual thickness,
      // points, material of other decks reads the point count as the material.
      {shell, "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL\n0.01",
       "*SHELL SECTION, ELSET=PLATE, COMPOSITE\n0.005, STEEL\n0.005, 3, STEEL", refused,
       "composite shell layer names unknown material 3, read from field 2 of its line: a layer "
       "line is thickness, material",
       "0.005, 3, STEEL"},
      {shell, "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL\n0.01",
       "*SHELL SECTION, ELSET=PLATE, COMPOSITE\n0.005, STEEL\n0.005, 'steel'", accepted, ""},
  };
  const std::string lid = "*SURFACE, NAME=LID, TYPE=ANALYTICAL\nPLANE, 0, 0, 1, 10\n";
  for (const line_case& c : cases) {
    const std::string first(
        std::string_view(c.lines).substr(0, std::string_view(c.lines).find('\n')));
    SCOPED_TRACE(first);
    std::string deck = deck_with(c);
    if (std::string_view(c.lines).find("MASTER=LID") != std::string_view::npos)
      deck.replace(deck.find("*STEP"), 0, lid);
    const int ierr = read_deck(deck);
    if (c.expect == refused) {
      EXPECT_NE(ierr, 0);
      int code = 0;
      std::string message;
      int status = 0;
      kor::kor_get_last_error(code, message, status);
      EXPECT_EQ(message, c.text);
      const std::string& at = kor::inp_error_location();
      ASSERT_NE(at.find(": "), std::string::npos);
      EXPECT_EQ(at.substr(at.find(": ") + 2), c.at_line != nullptr ? c.at_line : first);
      continue;
    }
    EXPECT_EQ(ierr, 0) << out << kor::inp_error_location();
    const std::vector<std::string> w = warnings_of(out);
    if (c.expect == warned) {
      EXPECT_EQ(w, std::vector<std::string>{c.text});
    } else {
      EXPECT_TRUE(w.empty()) << out;
    }
  }
}

// A deck a generator wrote names the same ignored parameter on every pair:
// the warning names it once.
TEST_F(inp_keyword_lines, an_ignored_parameter_is_named_once_per_deck) {
  std::string deck = solid_deck;
  deck.replace(deck.find("@"), 1,
               "*CONTACT PAIR, SMALL SLIDING, SLAVE=BASE, MASTER=LID, PENALTY=1e3\n"
               "*CONTACT PAIR, SMALL SLIDING, SLAVE=BASE, MASTER=LID, PENALTY=1e3\n"
               "*CONTROLS, RESET\n*CONTROLS, PARAMETERS=FIELD\n0.1\n");
  deck.replace(deck.find("*STEP"), 0, "*SURFACE, NAME=LID, TYPE=ANALYTICAL\nPLANE, 0, 0, 1, 10\n");
  ASSERT_EQ(read_deck(deck), 0) << out;
  EXPECT_EQ(warnings_of(out).size(), 2u) << out;
}

} // namespace
