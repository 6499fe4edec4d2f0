#pragma once
// A method attribute that makes a bound method refuse None as `self`.
//
// pybind11 records `self` (with None refused) only for methods that name at least one argument;
// a method without named arguments converts None to a null `self` and calls through it. Adding
// this attribute records `self` the same way, so such a call raises the standard TypeError.

#include <pybind11/pybind11.h>

#include "libvorn/bind/Pybind11Internals.hpp"

namespace libvorn::bind {

struct SelfNotNone {};

}  // namespace libvorn::bind

namespace pybind11::detail {

template <>
struct process_attribute<libvorn::bind::SelfNotNone>
    : process_attribute_default<libvorn::bind::SelfNotNone> {
  static void init(const libvorn::bind::SelfNotNone&, function_record* r) {
    append_self_arg_if_needed(r);
  }
};

}  // namespace pybind11::detail
