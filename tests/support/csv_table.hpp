// A CSV table of the results writer read by its header: fields without the
// blanks that pad them to their width.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_runner.hpp"

namespace kor_test {

struct csv_table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  explicit csv_table(const std::string& text) {
    const std::vector<std::string> lines = split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::vector<std::string> fields;
      std::stringstream row(lines[i]);
      std::string field;
      while (std::getline(row, field, ',')) {
        const std::size_t first = field.find_first_not_of(' ');
        fields.push_back(first == std::string::npos ? "" : field.substr(first));
      }
      if (i == 0)
        header = fields;
      else
        rows.push_back(fields);
    }
  }
  std::size_t col(const std::string& name) const {
    for (std::size_t c = 0; c < header.size(); ++c)
      if (header[c] == name) return c;
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  // The number in a column of a data row (0-based); the reals are written
  // with 17 digits, so they read back exactly.
  double value(std::size_t row, const std::string& name) const {
    return std::stod(rows.at(row).at(col(name)));
  }
};

// "stem_SSSSSSSS.csv" of an output step.
inline std::string step_file(const char* stem, int step) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_%08d.csv", stem, step);
  return name;
}

} // namespace kor_test
