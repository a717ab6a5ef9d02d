// The fixture of the deck-reader tests: a clean reader, database and error
// store around each test, and a deck written to a temporary file and read.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database.hpp"
#include "support/program_runner.hpp"

namespace kor_test {

// One tetrahedron on four nodes: the smallest mesh a deck can have.
inline const std::string tet_mesh = "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n"
                                    "*ELEMENT, TYPE=C3D4\n10, 1, 2, 3, 4\n";

class deck_test : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    kor::control_set_defaults();
    int ierr = 0;
    kor::database_finalize(ierr);
    kor::error_clear(ierr);
  }

  // Reads text as a deck; the console text goes to out.
  int read_deck(const std::string& text) {
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::inp_read_file(dir.write("deck.inp", text).string(), ierr);
    out = ::testing::internal::GetCapturedStdout();
    return ierr;
  }

  temp_dir dir;
  std::string out;
};

} // namespace kor_test
