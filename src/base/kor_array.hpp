// kor_array: contiguous arrays reached with 1-based indices.
//
// The model keeps indices, equation numbers and table rows 1-based (0 = none);
// these arrays let the code index them as they are, without x[i-1] scattered
// about. array2 is column-major, so the rows of one column (the six stress
// components of one integration point, the three coordinates of one node) are
// adjacent in memory.
//
// An array distinguishes "no storage" (never allocated, or released) from
// "storage of zero rows": tables of the model database follow one rule or the
// other, and operations test has_storage() before they scan.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "base/kor_system.hpp"

namespace kor {

// From the size of one large page a fresh array of plain values asks for
// large pages before it is first written: it otherwise costs a page fault
// every 4 KB, and on a virtual machine the faults take longer than writing
// the zeros (the element state of a mesh of some thousand bricks is a few
// such arrays of 2 to 4 MB).
inline constexpr std::size_t array_large_page_bytes = std::size_t{2} << 20;

// From this size a fresh array of plain values is mapped in one call before
// it is first written, not a page fault at a time.
inline constexpr std::size_t array_prefault_bytes = std::size_t{64} << 10;

// data = n copies of value; storage for a fresh array of plain values is
// advised to large pages (when large) and mapped before the copies touch it.
template <class T> void array_assign(std::vector<T>& data, std::size_t n, const T& value) {
  if constexpr (std::is_trivially_copyable_v<T>) {
    if (data.capacity() == 0 && n >= array_prefault_bytes / sizeof(T)) {
      data.reserve(n);
      if (n >= array_large_page_bytes / sizeof(T))
        system_advise_large_pages(data.data(), n * sizeof(T));
      system_prefault_for_writing(data.data(), n * sizeof(T));
    }
  }
  data.assign(n, value);
}

template <class T>
class array1 {
public:
  array1() = default;
  explicit array1(std::size_t n, const T& value = T()) { allocate(n, value); }

  // Allocates n elements set to value (n may be 0: storage of zero rows).
  void allocate(std::size_t n, const T& value = T()) {
    array_assign(data_, n, value);
    stored_ = true;
  }
  // Grows or shrinks keeping the leading elements.
  void resize(std::size_t n, const T& value = T()) {
    data_.resize(n, value);
    stored_ = true;
  }
  void release() {
    std::vector<T>().swap(data_);
    stored_ = false;
  }
  void fill(const T& value) {
    for (auto& x : data_) x = value;
  }

  bool has_storage() const { return stored_; }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }

  T& operator()(std::int64_t i) {
    assert(i >= 1 && static_cast<std::size_t>(i) <= data_.size());
    return data_[static_cast<std::size_t>(i - 1)];
  }
  const T& operator()(std::int64_t i) const {
    assert(i >= 1 && static_cast<std::size_t>(i) <= data_.size());
    return data_[static_cast<std::size_t>(i - 1)];
  }
  // True when i is a valid 1-based index: the check for indices from input.
  bool in_range(std::int64_t i) const {
    return i >= 1 && static_cast<std::size_t>(i) <= data_.size();
  }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  auto begin() { return data_.begin(); }
  auto end() { return data_.end(); }
  auto begin() const { return data_.begin(); }
  auto end() const { return data_.end(); }
  std::vector<T>& vec() { return data_; }
  const std::vector<T>& vec() const { return data_; }

private:
  std::vector<T> data_;
  bool stored_ = false;
};

// Column-major 2-D array a(i, j), i = 1..nrow, j = 1..ncol.
template <class T>
class array2 {
public:
  array2() = default;
  array2(std::size_t nrow, std::size_t ncol, const T& value = T()) {
    allocate(nrow, ncol, value);
  }

  void allocate(std::size_t nrow, std::size_t ncol, const T& value = T()) {
    nrow_ = nrow;
    ncol_ = ncol;
    array_assign(data_, nrow * ncol, value);
    stored_ = true;
  }
  // Changes the column count keeping the leading columns (rows stay).
  void resize_cols(std::size_t ncol, const T& value = T()) {
    data_.resize(nrow_ * ncol, value);
    ncol_ = ncol;
    stored_ = true;
  }
  void release() {
    std::vector<T>().swap(data_);
    nrow_ = 0;
    ncol_ = 0;
    stored_ = false;
  }
  void fill(const T& value) {
    for (auto& x : data_) x = value;
  }

  bool has_storage() const { return stored_; }
  std::size_t nrow() const { return nrow_; }
  std::size_t ncol() const { return ncol_; }
  std::size_t size() const { return data_.size(); }

  T& operator()(std::int64_t i, std::int64_t j) {
    assert(i >= 1 && static_cast<std::size_t>(i) <= nrow_);
    assert(j >= 1 && static_cast<std::size_t>(j) <= ncol_);
    return data_[static_cast<std::size_t>(j - 1) * nrow_ + static_cast<std::size_t>(i - 1)];
  }
  const T& operator()(std::int64_t i, std::int64_t j) const {
    assert(i >= 1 && static_cast<std::size_t>(i) <= nrow_);
    assert(j >= 1 && static_cast<std::size_t>(j) <= ncol_);
    return data_[static_cast<std::size_t>(j - 1) * nrow_ + static_cast<std::size_t>(i - 1)];
  }
  bool col_in_range(std::int64_t j) const {
    return j >= 1 && static_cast<std::size_t>(j) <= ncol_;
  }

  // Pointer to the first row of column j: the contiguous column.
  T* col(std::int64_t j) {
    assert(j >= 1 && static_cast<std::size_t>(j) <= ncol_);
    return data_.data() + static_cast<std::size_t>(j - 1) * nrow_;
  }
  const T* col(std::int64_t j) const {
    assert(j >= 1 && static_cast<std::size_t>(j) <= ncol_);
    return data_.data() + static_cast<std::size_t>(j - 1) * nrow_;
  }
  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }

private:
  std::vector<T> data_;
  std::size_t nrow_ = 0;
  std::size_t ncol_ = 0;
  bool stored_ = false;
};

// Runs allocate (the allocations of one workspace); false when the storage
// cannot be had, so the caller fails with its own message.
template <class F> bool array_obtain(F&& allocate) {
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

} // namespace kor
