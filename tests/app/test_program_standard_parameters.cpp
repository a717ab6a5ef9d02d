// The format's standard parameters that Korvane accepts change nothing: a
// deck carrying every one of them writes, byte for byte, the result files of
// the same deck without them (processor-time columns aside).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_runner.hpp"

namespace {

namespace fs = std::filesystem;
using kor_test::read_file;
using kor_test::run_program;
using kor_test::temp_dir;

// A deck template: each {k} is replaced by the k-th text of a variant.
std::string filled(std::string deck, const std::vector<std::string>& texts) {
  // Fills the marks in order, each wherever it occurs: {0} stands twice in the explicit deck and
  // both places get the same text. Marks without a text of their own would stay in the deck.
  for (std::size_t k = 0; k < texts.size(); ++k) {
    // The closing brace belongs to the mark, so {1} cannot match the start of {10}.
    const std::string mark = "{" + std::to_string(k) + "}";
    // Each search starts again at the front of the deck, so a text must not contain its own mark
    // or the loop would not end.
    for (std::size_t at; (at = deck.find(mark)) != std::string::npos;)
      deck.replace(at, mark.size(), texts[k]);
  }
  return deck;
}

// A steel cube on rollers pushed onto a rigid plane, 200 explicit steps.
const std::string explicit_deck = "*HEADING\ncube on a plane\n"
                                  "*NODE\n1, 0, 0, 0\n2, 10, 0, 0\n3, 10, 10, 0\n4, 0, 10, 0\n"
                                  "5, 0, 0, 10\n6, 10, 0, 10\n7, 10, 10, 10\n8, 0, 10, 10\n"
                                  "*ELEMENT, TYPE=C3D8, ELSET=CUBE\n1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                                  "*NSET, NSET=BASE{0}\n1, 2, 3, 4\n"
                                  "*NSET, NSET=TOP\n5, 6, 7, 8\n"
                                  "*NSET, NSET=X0\n1, 4, 5, 8\n*NSET, NSET=Y0\n1, 2, 5, 6\n"
                                  "*ELSET, ELSET=ALL{0}\n1\n"
                                  "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n"
                                  "*ELASTIC{1}\n210000.0, 0.3\n"
                                  "*SOLID SECTION, ELSET=CUBE, MATERIAL=STEEL{2}\n"
                                  "*AMPLITUDE, NAME=ON{3}\n0.0, 1.0, 1.0, 1.0\n"
                                  "*SURFACE, NAME=FLOOR, TYPE=ANALYTICAL\n"
                                  "PLANE, 0.0, 0.0, 1.0, 0.0\n"
                                  "*CONTACT PAIR{4}, SLAVE=BASE, MASTER=FLOOR, PENALTY=1.0e5, "
                                  "DAMPING=0.6\n"
                                  "*STEP{5}\n"
                                  "*BOUNDARY{6}\nX0, 1, 1, 0.0\nY0, 2, 2, 0.0\n"
                                  "*CLOAD{7}, AMPLITUDE=ON\nTOP, 3, -250.0\n"
                                  "*DLOAD{7}\nALL, GRAV, 9810.0, 0.0, 0.0, -1.0\n"
                                  "*DYNAMIC{8}\n5.0e-7, 1.0e-4\n{9}"
                                  "*END STEP\n";

// A plate of two shells clamped at one edge and loaded at the other, with a
// rigid plane far below it, solved linearly.
const std::string static_deck = "*NODE\n1, 0, 0, 0\n2, 10, 0, 0\n3, 20, 0, 0\n"
                                "4, 0, 10, 0\n5, 10, 10, 0\n6, 20, 10, 0\n"
                                "*ELEMENT, TYPE=S4, ELSET=PLATE\n1, 1, 2, 5, 4\n2, 2, 3, 6, 5\n"
                                "*NSET, NSET=CLAMP{0}\n1, 4\n*NSET, NSET=TIP\n3, 6\n"
                                "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n"
                                "*ELASTIC{1}\n210000.0, 0.3\n"
                                "*SHELL SECTION, ELSET=PLATE, MATERIAL=STEEL{2}\n1.0\n"
                                "*SURFACE, NAME=FLOOR, TYPE=ANALYTICAL\n"
                                "PLANE, 0.0, 0.0, 1.0, -100.0\n"
                                "*CONTACT PAIR{4}, SLAVE=TIP, MASTER=FLOOR, PENALTY=1.0e3\n"
                                "*STEP{5}\n*STATIC{8}\n1.0, 1.0\n"
                                "*BOUNDARY{6}\nCLAMP, 1, 6\n*CLOAD{7}\nTIP, 3, -1.0\n{9}"
                                "*END STEP\n";

// A result file with its processor-time columns blanked: they time the run,
// and no two runs take the same time.
std::string without_cpu_times(const std::string& text) {
  const std::vector<std::string> lines = kor_test::split_lines(text);
  // The header is taken from lines[0] below, so a text without lines has to leave here.
  if (lines.empty()) return text;
  // Splits at every comma and keeps empty fields, also one after a trailing comma: "a,,b," gives
  // four fields. Columns therefore stay in step with the header.
  const auto fields = [](const std::string& line) {
    std::vector<std::string> f;
    std::size_t from = 0;
    for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
      f.push_back(line.substr(from, comma - from));
    // What follows the last comma, or the whole line if it has none.
    f.push_back(line.substr(from));
    return f;
  };
  const std::vector<std::string> header = fields(lines[0]);
  std::string kept;
  for (const std::string& line : lines) {
    std::vector<std::string> f = fields(line);
    // Bounded by both sizes, as a line may have more or fewer fields than the first line.
    for (std::size_t k = 0; k < f.size() && k < header.size(); ++k) {
      // Columns are found by the end of their header name, so a prefix before cpu_time does not
      // matter. The header line passes through here as well and loses the same names in both
      // files.
      if (header[k].ends_with("cpu_time")) f[k].clear();
    }
    // A blanked field still adds its comma, so a missing column shows up as a difference. The
    // extra comma at each line end is harmless, because both sides of the comparison go through
    // this function.
    for (const std::string& field : f)
      kept += field + ",";
    kept += "\n";
  }
  return kept;
}

// One deck template with the texts that turn it into its full variant; the plain variant uses
// empty texts instead.
struct parameter_case {
  const char* what;
  // Refers to the templates above, which live as long as the program.
  const std::string& deck;
  std::vector<std::string> options;
  // The position in the list is the number of the mark, so a mark the template lacks still needs
  // an entry: the static deck has no {3} and holds an empty text there.
  std::vector<std::string> texts; // what the deck carries at {0}, {1}, ...
};

TEST(program_standard_parameters, accepted_parameters_leave_every_result_file_as_it_was) {
  // These are whole cards, not parameters. They fill {9}, which stands at the start of a line, and
  // end in a newline so that *END STEP begins its own line.
  const std::string controls = "*CONTROLS, PARAMETERS=TIME INCREMENTATION\n8, 10\n"
                               "*RESTART, WRITE, FREQUENCY=10\n";
  const parameter_case cases[] = {
      {"explicit",
       explicit_deck,
       {"--run", "--output-interval", "50"},
       {", INTERNAL, UNSORTED", ", TYPE=ISO", ", OFFSET=0", ", TIME=STEP TIME",
        ", TYPE=NODE TO SURFACE, SMALL SLIDING", ", UNSYMM=YES", ", OP=NEW", ", OP=MOD",
        ", EXPLICIT, DIRECT, SOLVER=ITERATIVE", controls}},
      {"static",
       static_deck,
       {"--static-linear"},
       {", UNSORTED", ", TYPE=ISOTROPIC", ", OFFSET=0.0, SECTION INTEGRATION=GAUSS", "",
        ", TYPE=SURFACE TO SURFACE", ", UNSYMM=YES", ", OP=MOD", ", OP=NEW",
        ", DIRECT, SOLVER=DIRECT", controls}},
  };
  for (const parameter_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    // As many empty texts as the full variant has, so that every mark disappears from the plain
    // deck.
    const std::vector<std::string> none(c.texts.size());
    dir.write("plain.inp", filled(c.deck, none));
    dir.write("full.inp", filled(c.deck, c.texts));
    // Both runs share one working directory, so each needs its own output directory to keep the
    // files apart.
    std::vector<std::string> plain_args{"plain.inp", "--output-dir", "plain"};
    std::vector<std::string> full_args{"full.inp", "--output-dir", "full"};
    // Both runs get the same options, which leaves the deck as the only difference in input.
    plain_args.insert(plain_args.end(), c.options.begin(), c.options.end());
    full_args.insert(full_args.end(), c.options.begin(), c.options.end());
    const kor_test::program_result plain = run_program(plain_args, dir.path());
    const kor_test::program_result full = run_program(full_args, dir.path());
    ASSERT_EQ(plain.exit_code, 0) << plain.out;
    ASSERT_EQ(full.exit_code, 0) << full.out;
    // Shows that the full deck really carried its extra cards. The consoles may differ in this
    // way; only the result files must agree.
    EXPECT_NE(full.out.find("[WARNING] *CONTROLS is ignored"), std::string::npos) << full.out;
    int files = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path() / "plain")) {
      SCOPED_TRACE(e.path().filename().string());
      const fs::path twin = dir.path() / "full" / e.path().filename();
      // Asserted because the twin is read next.
      ASSERT_TRUE(fs::exists(twin));
      EXPECT_EQ(without_cpu_times(read_file(e.path())), without_cpu_times(read_file(twin)));
      ++files;
    }
    // Keeps the test from passing on a nearly empty output directory.
    EXPECT_GT(files, 2);
    // Every plain file has a twin by now, so equal counts mean that the full run wrote no
    // additional file, for instance for *RESTART.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "full"), fs::directory_iterator()),
              files);
  }
}

} // namespace
