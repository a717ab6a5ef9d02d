// kor_element_type_index: the ten element type names as a small integer, for
// the dispatch of the quadrature and shape-function kernels.
//
// The name is normalised as the element catalogue does it: leading blanks
// removed, the first 16 characters kept, a-z upper-cased, trailing blanks
// dropped, then compared exactly. Internal to src/element.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kor::element_detail {

enum type_index : int {
  type_unknown = 0,
  type_c3d4,
  type_c3d8,
  type_c3d8r,
  type_c3d10,
  type_c3d20,
  type_s3,
  type_s4,
  type_s4r,
  type_s6,
  type_s8
};

inline constexpr std::size_t type_name_length = 16;

inline type_index element_type_index(std::string_view name) {
  constexpr std::array<std::string_view, 10> names = {"C3D4", "C3D8", "C3D8R", "C3D10", "C3D20",
                                                      "S3",   "S4",   "S4R",   "S6",    "S8"};
  std::size_t first = 0;
  while (first < name.size() && name[first] == ' ')
    ++first;
  name.remove_prefix(first);
  if (name.size() > type_name_length) name = name.substr(0, type_name_length);
  while (!name.empty() && name.back() == ' ')
    name.remove_suffix(1);

  char upper[type_name_length];
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view key(upper, name.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (key == names[i]) return static_cast<type_index>(i + 1);
  }
  return type_unknown;
}

} // namespace kor::element_detail
