/*
 * Rotates a sector about z, multiplies the rotation by a complex phase in real arithmetic, and
 * uses the result to predict slave values from master values. An angle becomes a rotation matrix,
 * cyclic_harmonic_blocks scales it by the cosine and the sine of the phase, and the two blocks go
 * on to the apply and residual functions. No state is kept between calls. A function that reports
 * through ierr tests its input before writing a result, so after a failed check the outputs keep
 * what they held.
 */
#include "boundary/kor_cyclic_symmetry.hpp"

#include <cmath>

#include "base/kor_error.hpp"

namespace kor {

namespace {

// Larger arrays pass too: the callers read just the leading n x n part, or the first n entries in
// holds.
bool square_of(const array2<double>& m, int n) {
  return m.has_storage() && m.nrow() >= static_cast<std::size_t>(n) &&
         m.ncol() >= static_cast<std::size_t>(n);
}

bool holds(const array1<double>& v, int n) {
  return v.has_storage() && v.size() >= static_cast<std::size_t>(n);
}

} // namespace

void cyclic_sector_angle(int num_sectors, double& angle, int& ierr) {
  if (num_sectors < 1) {
    error_set(kor_err_input, "cyclic symmetry sector count must be positive", ierr);
    return;
  }
  // Four sectors give 1.5708, a quarter turn. One sector gives a full turn, whose rotation is the
  // identity up to rounding.
  angle = 6.283185307179586 / static_cast<double>(num_sectors);
  ierr = 0;
}

void cyclic_rotation_z(double angle, array2<double>& rot) {
  rot.allocate(3, 3, 0.0);
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  // The zero fill supplies the entries that couple z with x and y, so the axial component passes
  // through unchanged. At a quarter turn the vector (1, 0, 0) maps to (0, 1, 0), up to rounding.
  rot(1, 1) = c;
  rot(1, 2) = -s;
  rot(2, 1) = s;
  rot(2, 2) = c;
  rot(3, 3) = 1.0;
}

void cyclic_validate_wave(int num_sectors, int wave_number, int& ierr) {
  if (num_sectors < 1) {
    error_set(kor_err_input, "cyclic wave check needs positive sector count", ierr);
    return;
  }
  // The integer division rounds down: 5 sectors admit waves 0 to 2, 6 sectors admit 0 to 3, and a
  // single sector admits wave 0 alone.
  if (wave_number < 0 || wave_number > num_sectors / 2) {
    error_set(kor_err_input, "cyclic wave number is outside valid range", ierr);
    return;
  }
  ierr = 0;
}

void fill_block(int ndof_node, const array2<double>& rot, double phase_scale,
                array2<double>& block) {
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      block(i, j) = rot(i, j) * phase_scale;
      if (ndof_node == cyclic_dof_shell) block(i + 3, j + 3) = rot(i, j) * phase_scale;
    }
}

void cyclic_harmonic_blocks(int ndof_node, double sector_angle, int wave_number,
                            array2<double>& block_cos, array2<double>& block_sin, int& ierr) {
  if (ndof_node != cyclic_dof_translation && ndof_node != cyclic_dof_shell) {
    error_set(kor_err_input, "cyclic symmetry supports 3 or 6 dof nodes", ierr);
    return;
  }
  if (wave_number < 0) {
    error_set(kor_err_input, "cyclic harmonic wave number is negative", ierr);
    return;
  }
  array2<double> rot;
  cyclic_rotation_z(sector_angle, rot);
  const double phase = sector_angle * static_cast<double>(wave_number);
  const auto n = static_cast<std::size_t>(ndof_node);
  // The zero fill is needed because fill_block writes the diagonal 3 x 3 blocks only; for shells
  // it keeps translations and rotations uncoupled.
  block_cos.allocate(n, n, 0.0);
  block_sin.allocate(n, n, 0.0);
  // Wave 0 has phase 0, so block_cos is the plain rotation and block_sin is zero. Wave 1 with four
  // sectors has a phase of a quarter turn, so the rotation moves into block_sin and block_cos
  // vanishes up to rounding.
  fill_block(ndof_node, rot, std::cos(phase), block_cos);
  fill_block(ndof_node, rot, std::sin(phase), block_sin);
  ierr = 0;
}

void cyclic_apply_harmonic_pair(int ndof_node, const array2<double>& block_cos,
                                const array2<double>& block_sin,
                                const array1<double>& master_real,
                                const array1<double>& master_imag, array1<double>& slave_real,
                                array1<double>& slave_imag, int& ierr) {
  if (ndof_node != cyclic_dof_translation && ndof_node != cyclic_dof_shell) {
    error_set(kor_err_input, "cyclic apply supports 3 or 6 dof nodes", ierr);
    return;
  }
  if (!square_of(block_cos, ndof_node) || !square_of(block_sin, ndof_node) ||
      !holds(master_real, ndof_node) || !holds(master_imag, ndof_node)) {
    error_set(kor_err_input, "cyclic harmonic arrays are too small", ierr);
    return;
  }
  const auto n = static_cast<std::size_t>(ndof_node);
  // An output that is already large enough keeps its size, and its entries beyond ndof_node are
  // left alone.
  if (!holds(slave_real, ndof_node)) slave_real.allocate(n, 0.0);
  if (!holds(slave_imag, ndof_node)) slave_imag.allocate(n, 0.0);
  for (int i = 1; i <= ndof_node; ++i) {
    double re = 0.0;
    double im = 0.0;
    for (int j = 1; j <= ndof_node; ++j) {
      // Real and imaginary parts of (C + iS)(a + ib), that is Ca - Sb and Sa + Cb. Row i is stored
      // before row i + 1 reads the master, so the slave arrays must not be the master arrays.
      re += block_cos(i, j) * master_real(j) - block_sin(i, j) * master_imag(j);
      im += block_sin(i, j) * master_real(j) + block_cos(i, j) * master_imag(j);
    }
    slave_real(i) = re;
    slave_imag(i) = im;
  }
  ierr = 0;
}

void cyclic_pair_residual_norm(int ndof_node, const array2<double>& block_cos,
                               const array2<double>& block_sin, const array1<double>& master_real,
                               const array1<double>& master_imag,
                               const array1<double>& slave_real,
                               const array1<double>& slave_imag, double& residual, int& ierr) {
  array1<double> image_real;
  array1<double> image_imag;
  cyclic_apply_harmonic_pair(ndof_node, block_cos, block_sin, master_real, master_imag,
                             image_real, image_imag, ierr);
  if (ierr != 0) return;
  // The slave vectors are checked here because the call above sees only the master side and its
  // own local images.
  if (!holds(slave_real, ndof_node) || !holds(slave_imag, ndof_node)) {
    error_set(kor_err_input, "cyclic harmonic arrays are too small", ierr);
    return;
  }
  double sum = 0.0;
  for (int i = 1; i <= ndof_node; ++i) {
    const double dr = slave_real(i) - image_real(i);
    sum += dr * dr;
  }
  for (int i = 1; i <= ndof_node; ++i) {
    const double di = slave_imag(i) - image_imag(i);
    sum += di * di;
  }
  residual = std::sqrt(sum);
  ierr = 0;
}

} // namespace kor
