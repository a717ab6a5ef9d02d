// kor_scoped_value: sets a variable for the life of a scope and puts its
// previous value back when the scope ends, on every path out of it (returns
// and errors alike). Scopes nest: each restores what it found.
#pragma once

#include <utility>

namespace kor {

template <class T> class scoped_value {
public:
  scoped_value(T& target, T value) : target_(target), previous_(std::move(target)) {
    target_ = std::move(value);
  }
  ~scoped_value() { target_ = std::move(previous_); }
  scoped_value(const scoped_value&) = delete;
  scoped_value& operator=(const scoped_value&) = delete;

private:
  T& target_;
  T previous_;
};

} // namespace kor
