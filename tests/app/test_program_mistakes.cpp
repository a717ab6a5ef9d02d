// Mistakes a new user makes in a deck: each ends the run with exit code 1
// and a report naming the keyword or id and the deck line to mend, never a
// completed run of another model.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/program_runner.hpp"

namespace {

using kor_test::read_file;
using kor_test::run_program;
using kor_test::temp_dir;

// A steel cube on a clamped base, pressed down on its top.
const std::string cube_deck = "*NODE\n"
                              "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                              "5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
                              "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n"
                              "1, 1, 2, 3, 4, 5, 6, 7, 8\n"    // line 11
                              "*NSET, NSET=BASE\n1, 2, 3, 4\n" // 12, 13
                              "*NSET, NSET=TOP\n5, 6, 7, 8\n"  // 14, 15
                              "*MATERIAL, NAME=STEEL\n"        // 16
                              "*DENSITY\n7.85e-9\n"            // 17, 18
                              "*ELASTIC\n210000.0, 0.3\n"      // 19, 20
                              "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL\n"
                              "*BOUNDARY\nBASE, 1, 3, 0.0\n" // 22, 23
                              "*CLOAD\nTOP, 3, -10.0\n"      // 24, 25
                              "*STATIC\n1.0, 1.0\n";         // 26, 27

// A square S4 plate clamped along one edge.
const std::string plate_deck = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n"
                               "*ELEMENT, TYPE=S4, ELSET=PLATE\n1, 1, 2, 3, 4\n"
                               "*NSET, NSET=EDGE\n1, 4\n"
                               "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n"
                               "*ELASTIC\n210000.0, 0.3\n"
                               "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL\n" // line 15
                               "-0.1\n"
                               "*BOUNDARY\nEDGE, 1, 6, 0.0\n*CLOAD\n2, 3, -1.0\n";

std::string replaced(std::string deck, const std::string& line, const std::string& by) {
  const std::size_t at = deck.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  if (at != std::string::npos) deck.replace(at, line.size(), by);
  return deck;
}

TEST(program_mistakes, each_deck_mistake_ends_with_its_message_and_the_line_to_mend) {
  struct mistake {
    const char* what;
    std::string deck;
    int code;
    const char* message;
    const char* line; // "at line N of deck.inp: TEXT"
  };
  const mistake mistakes[] = {
      {"misspelt *CLOAD", replaced(cube_deck, "*CLOAD\n", "*CLAOD\n"), 1000,
       "unsupported INP keyword: *CLAOD", "at line 24 of deck.inp: *CLAOD"},
      {"misspelt *BOUNDARY", replaced(cube_deck, "*BOUNDARY\n", "*BOUNDRY\n"), 1000,
       "unsupported INP keyword: *BOUNDRY", "at line 22 of deck.inp: *BOUNDRY"},
      {"misspelt *ELASTIC", replaced(cube_deck, "*ELASTIC\n", "*ELASTC\n"), 1000,
       "unsupported INP keyword: *ELASTC", "at line 19 of deck.inp: *ELASTC"},
      {"another program's buckling step",
       replaced(cube_deck, "*STATIC\n1.0, 1.0\n", "*BUCKLE\n2\n"), 1000,
       "unsupported INP keyword: *BUCKLE", "at line 26 of deck.inp: *BUCKLE"},
      {"load on a node that does not exist", replaced(cube_deck, "TOP, 3, -10.0", "999, 3, -10.0"),
       1000, "cload target is not a node or node set: 999",
       "at line 25 of deck.inp: 999, 3, -10.0"},
      {"*MATERIAL line left out", replaced(cube_deck, "*MATERIAL, NAME=STEEL\n", ""), 1000,
       "*DENSITY appears before *MATERIAL", "at line 16 of deck.inp: *DENSITY"},
      {"modulus of the wrong sign", replaced(cube_deck, "210000.0, 0.3", "-210000.0, 0.3"), 3000,
       "elastic modulus must be positive", "at line 16 of deck.inp: *MATERIAL, NAME=STEEL"},
      {"negative shell thickness", plate_deck, 1000, "shell section thickness must be positive",
       "at line 15 of deck.inp: *SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL"},
      // Mistakes that would otherwise be dropped without a word.
      {"load on a node no element uses", cube_deck + "*NODE\n9, 2, 0, 0\n*CLOAD\n9, 2, 40.0\n",
       1000, "cload on a degree of freedom that no element has: 9, 2",
       "at line 31 of deck.inp: 9, 2, 40.0"},
      {"moment on a node of solids", replaced(cube_deck, "TOP, 3, -10.0", "TOP, 4, -10.0"), 1000,
       "cload on a degree of freedom that no element has: 5, 4",
       "at line 25 of deck.inp: TOP, 4, -10.0"},
      {"prescribed rotation of solids", replaced(cube_deck, "BASE, 1, 3, 0.0", "BASE, 1, 6, 0.1"),
       1000, "nonzero boundary on a degree of freedom that no element has: 1, 4",
       "at line 23 of deck.inp: BASE, 1, 6, 0.1"},
      {"empty GENERATE range", replaced(cube_deck, "TOP\n5, 6, 7, 8", "TOP, GENERATE\n7, 2, 1"),
       1000, "GENERATE range is empty", "at line 15 of deck.inp: 7, 2, 1"},
      {"GENERATE range beyond the model",
       replaced(cube_deck, "TOP\n5, 6, 7, 8", "TOP, GENERATE\n5, 2147483647, 1"), 1000,
       "GENERATE range ends beyond the largest node id 8: 2147483647",
       "at line 15 of deck.inp: 5, 2147483647, 1"},
      // Far below the model: refused before the range is sized.
      {"GENERATE range starting far below the model",
       replaced(cube_deck, "TOP\n5, 6, 7, 8", "TOP, GENERATE\n-1000000000, 8, 1"), 1000,
       "GENERATE range starts below the smallest node id 1: -1000000000",
       "at line 15 of deck.inp: -1000000000, 8, 1"},
      {"coordinate no geometry can hold", replaced(cube_deck, "8, 0, 1, 1\n", "8, 0, 1, 1e150\n"),
       1000, "node 8 z coordinate 1.00000E+150 is beyond the coordinate range -1.0E+60 .. 1.0E+60",
       "at line 9 of deck.inp: 8, 0, 1, 1e150"},
      {"blank field between set items",
       replaced(cube_deck, "BASE\n1, 2, 3, 4", "BASE\n1, 2, , 3, 4"), 1000,
       "set line has a blank field between items", "at line 13 of deck.inp: 1, 2, , 3, 4"},
      {"load on an empty set", replaced(cube_deck, "TOP\n5, 6, 7, 8\n", "TOP\n"), 1000,
       "cload names an empty node set: TOP", "at line 24 of deck.inp: TOP, 3, -10.0"},
      {"node set naming an unknown node",
       replaced(cube_deck, "TOP\n5, 6, 7, 8\n", "TOP\n5, 6, 7, 80\n"), 1000,
       "node set TOP names unknown node 80", "at line 15 of deck.inp: 5, 6, 7, 80"},
      {"misspelt parameter", replaced(cube_deck, "*CLOAD\n", "*CLOAD, AMPLTUDE=RAMP\n"), 1000,
       "unsupported INP parameter: AMPLTUDE", "at line 24 of deck.inp: *CLOAD, AMPLTUDE=RAMP"},
      {"misspelt friction", cube_deck + "*CONTACT PAIR, PENALTY=1e6, FRICTON=0.3\nA, B\n", 1000,
       "unsupported INP parameter: FRICTON",
       "at line 28 of deck.inp: *CONTACT PAIR, PENALTY=1e6, FRICTON=0.3"},
      {"face a hexahedron does not have", cube_deck + "*SURFACE, NAME=TOPS\nCUBE, S9\n", 1000,
       "surface face S9 does not exist on C3D8 element 1, which has 6 faces",
       "at line 29 of deck.inp: CUBE, S9"},
      // The sides of a shell: a solid's surface would hold no facet.
      {"shell side on a hexahedron", cube_deck + "*SURFACE, NAME=TOPS\nCUBE, SPOS\n", 1000,
       "surface face SPOS does not exist on C3D8 element 1, which has 6 faces: SPOS and SNEG name "
       "the sides of a shell",
       "at line 29 of deck.inp: CUBE, SPOS"},
      {"contact pair of a surface with itself",
       cube_deck + "*SURFACE, NAME=TOPS\nCUBE, S2\n*CONTACT PAIR, PENALTY=1e6\nTOPS, TOPS\n", 1000,
       "contact pair of a surface with itself: TOPS", "at line 31 of deck.inp: TOPS, TOPS"},
      // Other programs write long node lists over several lines.
      {"element nodes over two lines",
       replaced(cube_deck, "1, 1, 2, 3, 4, 5, 6, 7, 8\n", "1, 1, 2, 3, 4,\n5, 6, 7, 8\n"), 2000,
       "C3D8 element 1 has 4 nodes where its type has 8: an element's nodes go on one line",
       "at line 11 of deck.inp: 1, 1, 2, 3, 4,"},
      {"inverted element",
       replaced(cube_deck, "1, 1, 2, 3, 4, 5, 6, 7, 8", "1, 5, 6, 7, 8, 1, 2, 3, 4"), 2000,
       "C3D8 element 1 is inverted: its Jacobian is negative",
       "at line 11 of deck.inp: 1, 5, 6, 7, 8, 1, 2, 3, 4"},
      {"element without a section", cube_deck + "*ELEMENT, TYPE=C3D8\n2, 1, 2, 3, 4, 5, 6, 7, 8\n",
       1000, "C3D8 element 2 has no material assignment",
       "at line 29 of deck.inp: 2, 1, 2, 3, 4, 5, 6, 7, 8"},
  };
  for (const mistake& m : mistakes) {
    SCOPED_TRACE(m.what);
    temp_dir dir;
    dir.write("deck.inp", m.deck);
    const auto r = run_program({"deck.inp", "--static-linear", "--output-dir", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string report = "Korvane error code:     " + std::to_string(m.code) +
                               "\nKorvane error: " + m.message + "\n  " + m.line + "\n";
    EXPECT_NE(r.out.find(report), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("solve completed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[WARNING]"), std::string::npos) << r.out;
    // A mistake is found before anything is sized by it (a GENERATE range
    // far below the model once took 12 GB): the refusal costs what reading
    // the tiny deck costs. The sanitizers' shadow memory is not the program's.
    if (!kor_test::built_with_sanitizers) {
      EXPECT_LT(r.peak_rss_kib, 50L * 1024) << r.out;
    }
    // The log says what to mend too.
    EXPECT_NE(read_file(dir.path() / "korvane.log").find(std::string("  ") + m.line + "\n"),
              std::string::npos);
  }
}

// What the refusals above leave alone: a trailing comma, a zero boundary on
// freedoms no element has (ALL, 1, 6 on solids); and a deck run without an
// analysis option says that it only checked the model.
TEST(program_mistakes, common_harmless_forms_run_and_a_deck_without_an_analysis_says_so) {
  temp_dir dir;
  dir.write("deck.inp", replaced(replaced(cube_deck, "BASE\n1, 2, 3, 4", "BASE\n1, 2, 3, 4,"),
                                 "BASE, 1, 3, 0.0", "BASE, 1, 6, 0.0"));
  const auto r = run_program({"deck.inp", "--static-linear", "--output-dir", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Static linear solve completed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[WARNING]"), std::string::npos) << r.out;

  const auto checked = run_program({"deck.inp"}, dir.path());
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  EXPECT_NE(checked.out.find("model checked; no analysis was chosen: --run, --static-linear, "
                             "--static-nonlinear, --implicit-newmark, "
                             "--implicit-newmark-nonlinear\n"),
            std::string::npos)
      << checked.out;
}

// Runs the program on deck written into a FIFO at fifo_name in dir, with
// out as the output directory. The writer thread gives up when no reader
// comes and the run has a time limit, so a reader that opened the deck twice
// fails the test instead of hanging it.
kor_test::program_result run_from_fifo(const temp_dir& dir, const std::string& fifo_name,
                                       const std::string& deck, const std::string& out) {
  const std::filesystem::path fifo = dir.path() / fifo_name;
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo, &deck] {
    int fd = -1;
    for (int attempt = 0; attempt < 600 && fd < 0; ++attempt) {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); // ENXIO until the reader opens
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (fd < 0) return;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    for (std::size_t done = 0; done < deck.size();) {
      const ssize_t n = write(fd, deck.data() + done, deck.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  auto r = kor_test::run_executable(
      "/usr/bin/timeout", {"60", KOR_EXE_PATH, fifo_name, "--static-linear", "--output-dir", out},
      dir.path());
  writer.join();
  return r;
}

// A deck that is no regular file (a FIFO, as `korvane <(cat deck.inp)` gives
// a pipe) is read once and runs like the file; a fault found after the read
// shows its line from what was read.
TEST(program_mistakes, a_deck_from_a_fifo_runs_like_the_same_file) {
  temp_dir dir;
  dir.write("deck.inp", cube_deck);
  const auto from_file =
      run_program({"deck.inp", "--static-linear", "--output-dir", "file"}, dir.path());
  ASSERT_EQ(from_file.exit_code, 0) << from_file.out;

  const auto from_fifo = run_from_fifo(dir, "deck.fifo", cube_deck, "fifo");
  ASSERT_EQ(from_fifo.exit_code, 0) << from_fifo.out;
  const auto solve_block = [](const std::string& out) {
    const std::size_t at = out.find("Model summary");
    return at == std::string::npos ? std::string() : out.substr(at, out.find("[INFO]", at) - at);
  };
  EXPECT_FALSE(solve_block(from_fifo.out).empty()) << from_fifo.out;
  EXPECT_EQ(solve_block(from_fifo.out), solve_block(from_file.out));
  EXPECT_EQ(read_file(dir.path() / "fifo" / "reactions_00000001.csv"),
            read_file(dir.path() / "file" / "reactions_00000001.csv"));

  const auto refused =
      run_from_fifo(dir, "bad.fifo", replaced(cube_deck, "210000.0, 0.3", "-210000.0, 0.3"), "bad");
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  EXPECT_NE(refused.out.find("Korvane error: elastic modulus must be positive\n"
                             "  at line 16 of bad.fifo: *MATERIAL, NAME=STEEL\n"),
            std::string::npos)
      << refused.out;
}

// A column whose E I underflows to zero has no Euler load to check a factor
// against: an error, never "completed" with a relative error of NaN.
// A device named as the deck is read up to the reader's line limit (no line
// of /dev/zero ends) and refused there, not until the memory runs out.
TEST(program_mistakes, an_endless_deck_is_refused_at_the_reader_limit) {
  temp_dir dir;
  const auto r = run_program({"/dev/zero", "--run"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Korvane error code:     1000\nKorvane error: input file line 1 is longer "
                       "than 67108864 bytes: /dev/zero\n"),
            std::string::npos)
      << r.out;
}

TEST(program_mistakes, column_check_without_a_finite_nonzero_euler_load_fails) {
  temp_dir dir;
  dir.write("column.txt", "*BUCKLING COLUMN\n1e-200, 1e-200, 1.0, 8, 1.0\n");
  const auto r = run_program({"column.txt", "--buckling", "--output-dir", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Korvane error code:     4000\nKorvane error: Euler buckling reference "
                       "load is zero or not finite\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Buckling solve completed"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "buckling_summary.csv"));
}

} // namespace
