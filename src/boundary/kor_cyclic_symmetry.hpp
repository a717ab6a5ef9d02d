// kor_cyclic_symmetry: the geometry of a rotationally periodic sector about
// the global z axis: sector angle 2 pi / N, the rotation R(a) (counter-
// clockwise about z), the range check of the wave number, and the harmonic
// sector conditions slave = e^(i w a) R master for a wave number w, which the
// constraint builder (limited to w = 0, where they reduce to slave = R master)
// does not use.
//
// Matrices are 1-based array2<double> (row, column). No state.
#pragma once

#include "base/kor_array.hpp"

namespace kor {

inline constexpr int cyclic_dof_translation = 3;
inline constexpr int cyclic_dof_shell = 6;

// angle = 2 pi / num_sectors; 1000 "cyclic symmetry sector count must be
// positive" for a count below 1.
void cyclic_sector_angle(int num_sectors, double& angle, int& ierr);
// rot (made 3 x 3) = R(angle).
void cyclic_rotation_z(double angle, array2<double>& rot);
// 1000 "cyclic wave check needs positive sector count" (N < 1), "cyclic wave
// number is outside valid range" (w < 0 or w > N / 2, integer division).
void cyclic_validate_wave(int num_sectors, int wave_number, int& ierr);
// block_cos = cos(w a) R, block_sin = sin(w a) R on each diagonal 3 x 3
// block (both made ndof_node x ndof_node). 1000 "cyclic symmetry supports 3
// or 6 dof nodes", "cyclic harmonic wave number is negative".
void cyclic_harmonic_blocks(int ndof_node, double sector_angle, int wave_number,
                            array2<double>& block_cos, array2<double>& block_sin, int& ierr);
// block(1:3,1:3) = phase_scale rot, and block(4:6,4:6) too for 6 components;
// the rest of block unchanged.
void fill_block(int ndof_node, const array2<double>& rot, double phase_scale,
                array2<double>& block);
// slave = (block_cos + i block_sin) master, vectors of ndof_node entries.
// 1000 "cyclic apply supports 3 or 6 dof nodes".
void cyclic_apply_harmonic_pair(int ndof_node, const array2<double>& block_cos,
                                const array2<double>& block_sin,
                                const array1<double>& master_real,
                                const array1<double>& master_imag, array1<double>& slave_real,
                                array1<double>& slave_imag, int& ierr);
// Euclidean distance of (slave_real, slave_imag) from the harmonic image of
// the master vector; residual unset on error.
void cyclic_pair_residual_norm(int ndof_node, const array2<double>& block_cos,
                               const array2<double>& block_sin, const array1<double>& master_real,
                               const array1<double>& master_imag,
                               const array1<double>& slave_real,
                               const array1<double>& slave_imag, double& residual, int& ierr);

} // namespace kor
