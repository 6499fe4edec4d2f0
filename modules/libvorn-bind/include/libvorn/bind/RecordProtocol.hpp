#pragma once
// Reprs in constructor form, value equality, copy and pickle for records bound field by field.
//
// A record lists its fields once, in constructor order, as `field("name", &T::member)`; the
// helpers below build every protocol from that list, so no module writes them by hand.

#include <pybind11/pybind11.h>

#include <charconv>
#include <concepts>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "libvorn/bind/SelfNotNone.hpp"

namespace libvorn::bind {

template <typename T, typename M>
struct Field {
  const char* name;
  M T::* member;
  // A container field left out of the repr while it is empty, for records whose constructor
  // does not take it.
  bool omitWhenEmpty = false;
};

template <typename T, typename M>
Field<T, M> field(const char* name, M T::* member) {
  return {name, member};
}

template <typename T, typename M>
Field<T, M> fieldShownWhenNotEmpty(const char* name, M T::* member) {
  return {name, member, true};
}

namespace detail {

template <typename V>
concept Sequence = !std::same_as<V, std::string> && requires(const V& v) {
  v.size();
  v[0];
};

// The shortest text that reads back as the same single-precision value, as Python prints it.
inline std::string floatRepr(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return pybind11::repr(pybind11::float_(std::strtod(std::string(text, end).c_str(), nullptr)));
}

template <typename V>
std::string valueRepr(const V& value) {
  namespace py = pybind11;
  if constexpr (std::same_as<V, float>) {
    return floatRepr(value);
  } else if constexpr (std::same_as<V, bool>) {
    return value ? "True" : "False";
  } else if constexpr (std::is_integral_v<V>) {
    // Wide enough for every field, and never printed as a character.
    return std::to_string(static_cast<long long>(value));
  } else if constexpr (std::is_enum_v<V>) {
    // `Kind.MEMBER`, or `Kind(n)` for a number that names no member.
    const py::object member = py::cast(value);
    const std::string type = py::str(py::type::handle_of(member).attr("__name__"));
    const std::string name = py::str(member.attr("name"));
    if (name != "???") return type + "." + name;
    return type + "(" + std::to_string(static_cast<long long>(value)) + ")";
  } else if constexpr (Sequence<V>) {
    std::string out = "[";
    for (decltype(value.size()) i = 0; i < value.size(); ++i) {
      if (i != 0) out += ", ";
      out += valueRepr(value[i]);
    }
    return out + "]";
  } else {
    return py::repr(py::cast(value));
  }
}

template <typename V>
bool valueEqual(const V& a, const V& b) {
  if constexpr (std::is_arithmetic_v<V> || std::is_enum_v<V> || std::same_as<V, std::string>) {
    return a == b;
  } else if constexpr (Sequence<V>) {
    if (a.size() != b.size()) return false;
    for (decltype(a.size()) i = 0; i < a.size(); ++i)
      if (!valueEqual(a[i], b[i])) return false;
    return true;
  } else {
    // A nested record compares as its Python type does.
    return pybind11::cast(a).equal(pybind11::cast(b));
  }
}

template <typename V>
bool isEmpty(const V& value) {
  if constexpr (Sequence<V>) {
    return value.size() == 0;
  } else {
    return false;
  }
}

}  // namespace detail

// `Name(field=value, ...)`, each value as the text that constructs it.
template <typename T, typename... Fields>
std::string recordRepr(const char* typeName, const T& record, const Fields&... fields) {
  std::string out = std::string(typeName) + "(";
  bool first = true;
  const auto add = [&](const auto& f) {
    const auto& value = record.*(f.member);
    if (f.omitWhenEmpty && detail::isEmpty(value)) return;
    if (!first) out += ", ";
    first = false;
    out += std::string(f.name) + "=" + detail::valueRepr(value);
  };
  (add(fields), ...);
  return out + ")";
}

// __repr__ from the field list.
template <typename T, typename... Options, typename... Fields>
void defRecordRepr(pybind11::class_<T, Options...>& cls, Fields... fields) {
  const std::string name = pybind11::str(cls.attr("__name__"));
  cls.def(
      "__repr__",
      [name, fields...](const T& record) { return recordRepr(name.c_str(), record, fields...); },
      SelfNotNone{});
}

// __repr__, __eq__ and __ne__ (so no __hash__: the records are mutable), __copy__,
// __deepcopy__ and pickling, all from the field list. Needs a default-constructible T.
template <typename T, typename... Options, typename... Fields>
void defValueRecord(pybind11::class_<T, Options...>& cls, Fields... fields) {
  namespace py = pybind11;
  defRecordRepr(cls, fields...);
  const auto equal = [fields...](const T& a, const T& b) {
    return (detail::valueEqual(a.*(fields.member), b.*(fields.member)) && ...);
  };
  cls.def(
         "__eq__",
         [equal](const T& self, const py::object& other) -> py::object {
           if (!py::isinstance<T>(other))
             return py::reinterpret_borrow<py::object>(Py_NotImplemented);
           return py::bool_(equal(self, other.cast<const T&>()));
         },
         py::arg("other"))
      .def(
          "__ne__",
          [equal](const T& self, const py::object& other) -> py::object {
            if (!py::isinstance<T>(other))
              return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(!equal(self, other.cast<const T&>()));
          },
          py::arg("other"))
      .def(
          "__copy__", [](const T& self) { return T(self); }, SelfNotNone{})
      .def(
          "__deepcopy__", [](const T& self, const py::dict&) { return T(self); }, py::arg("memo"))
      .def(py::pickle(
          [fields...](const T& self) { return py::make_tuple(py::cast(self.*(fields.member))...); },
          [fields...](const py::tuple& state) {
            constexpr std::size_t count = sizeof...(Fields);
            if (state.size() != count)
              throw std::invalid_argument("pickled state must have " + std::to_string(count) +
                                          " fields, not " + std::to_string(state.size()));
            T record{};
            std::size_t i = 0;
            ((record.*(fields.member) =
                  state[i++]
                      .template cast<std::remove_cvref_t<decltype(record.*(fields.member))>>()),
             ...);
            return record;
          }));
}

}  // namespace libvorn::bind
