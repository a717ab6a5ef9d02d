// Bars of the nonlinear static tests: the prism of static_decks.hpp with a
// J2 material of linear hardening, and its closed-form uniaxial response.
#pragma once

#include <string>

#include "analysis/static_decks.hpp"

namespace kor_test {

struct j2_bar {
  prism p{};
  double young = 200000.0;
  double poisson = 0.3;
  double yield = 250.0;
  double hardening = 2000.0; // dsigma / d(plastic strain); below 0 softens

  j2_bar() {
    p.young = young;
    p.poisson = poisson;
  }
  // The prism's deck with its elastic material replaced by the J2 one.
  std::string deck() const {
    std::string d = p.deck();
    const std::string elastic =
        "*ELASTIC\n" + prism::num(young) + ", " + prism::num(poisson) + "\n";
    const auto at = d.find(elastic);
    d.insert(at + elastic.size(), "*PLASTIC\n" + prism::num(yield) + ", 0.0\n" +
                                      prism::num(yield + 0.1 * hardening) + ", 0.1\n");
    return d;
  }
  double area() const { return p.h * p.b; }
  // Uniaxial strain under the stress sigma of a monotonic load.
  double strain(double sigma) const {
    const double plastic = sigma > yield ? (sigma - yield) / hardening : 0.0;
    return sigma / young + plastic;
  }
  double tip(double sigma) const { return p.length * strain(sigma); }
};

} // namespace kor_test
