// List arguments named in their errors. The list casters (convert.hpp,
// convert_eigen.hpp) refuse what they must not read with a NamedListError (a
// point list of the wrong shape, masked entries, complex numbers, a 0-d
// array), but a caster is never told which argument it loads. pybind11 keeps
// that name in the function_record of each overload, beside `impl`, the
// function that converts the arguments and makes the call; here every record
// whose signature takes a point list or a list of floats or ints gets its
// `impl` replaced, once, by one that calls the original and, on such an
// error, finds the refused object among the call's arguments and puts the
// keyword name in front of the message. This is the one place that relies on
// pybind11's internal records (2.13 is pinned: `impl`, `args`, `signature`,
// `next` and the record capsule of a bound function); docstrings, signatures
// and overload order are untouched.
#include "convert_eigen.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace py = pybind11;

namespace kestrune {

namespace {

using Record = py::detail::function_record;
using Impl = py::handle (*)(py::detail::function_call&);

// Filled while the module is made, read under the interpreter lock by every
// dispatch of a wrapped record.
std::unordered_map<const Record*, Impl>& original_impls() {
  static std::unordered_map<const Record*, Impl> impls;
  return impls;
}

// Where `source` sits inside `value`: "" when it is `value` itself, "[i]..."
// when it is an item of nested lists or tuples (a fold's points, say).
bool locate(py::handle value, PyObject* source, int depth, std::string& path) {
  if (value.ptr() == source) return true;
  if (depth == 0 || !(PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()))) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(value.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::string inner;
    if (locate(PySequence_Fast_GET_ITEM(value.ptr(), i), source, depth - 1, inner)) {
      path = "[" + std::to_string(i) + "]" + inner;
      return true;
    }
  }
  return false;
}

std::string argument_name(const py::detail::function_call& call, PyObject* source) {
  // The first argument of a constructor made by py::init is the instance's
  // value-and-holder slot passed as a handle, not a Python object.
  const std::size_t first = call.func.is_new_style_constructor ? 1 : 0;
  for (std::size_t i = first; i < call.args.size(); ++i) {
    std::string path;
    // Two levels cover the deepest list an argument holds (a fold's points in a list of folds).
    if (!locate(call.args[i], source, 2, path)) continue;
    const char* name = i < call.func.args.size() ? call.func.args[i].name : nullptr;
    return (name != nullptr ? std::string(name) : "argument " + std::to_string(i)) + path;
  }
  return "";
}

// The error's message with the argument's name as its subject, or as it
// stands (naming "a list") when the refused object is not among the arguments.
template <class Error>
std::string named_message(const py::detail::function_call& call, const Error& e) {
  const std::string name = argument_name(call, e.source());
  return name.empty() ? std::string(e.what()) : e.message(name);
}

py::handle call_naming_lists(py::detail::function_call& call) {
  const Impl impl = original_impls().at(&call.func);
  try {
    return impl(call);
  } catch (const ListValueError& e) {
    throw std::invalid_argument(named_message(call, e));
  } catch (const ListTypeError& e) {
    throw py::type_error(named_message(call, e));
  }
}

// The parameters' part of a signature ("(a: T, ...) -> R") names the
// point-list type, or list[float] or list[int], when the function takes one.
bool takes_lists(const Record& record) {
  if (record.signature == nullptr) return false;
  const std::string signature(record.signature);
  const std::size_t arrow = signature.rfind(") -> ");
  for (const char* list : {py::detail::make_caster<std::vector<Eigen::Vector3d>>::name.text,
                           py::detail::make_caster<std::vector<double>>::name.text,
                           py::detail::make_caster<std::vector<int>>::name.text})
    if (signature.find(list) < arrow) return true;
  return false;
}

Record* record_of(py::handle function) {
  function = py::detail::get_function(function);
  if (!function || !PyCFunction_Check(function.ptr())) return nullptr;
  PyObject* self = PyCFunction_GET_SELF(function.ptr());
  if (self == nullptr || !PyCapsule_CheckExact(self)) return nullptr;
  auto capsule = py::reinterpret_borrow<py::capsule>(self);
  if (!py::detail::is_function_record_capsule(capsule)) return nullptr;
  return capsule.get_pointer<Record>();
}

void wrap(py::handle function) {
  for (Record* record = record_of(function); record != nullptr; record = record->next) {
    if (record->impl == &call_naming_lists || !takes_lists(*record)) continue;
    original_impls().emplace(record, record->impl);
    record->impl = &call_naming_lists;
  }
}

bool inside(py::handle object, const std::string& module_name) {
  if (!py::hasattr(object, "__module__")) return false;
  const std::string module = py::str(object.attr("__module__"));
  return module == module_name || module.rfind(module_name + ".", 0) == 0;
}

void visit(py::handle namespace_dict, const std::string& root, std::unordered_set<PyObject*>& seen) {
  for (auto item : py::reinterpret_borrow<py::dict>(namespace_dict)) {
    py::handle value = item.second;
    if (!seen.insert(value.ptr()).second) continue;
    if (PyModule_Check(value.ptr())) {
      const std::string name = py::str(value.attr("__name__"));
      if (name.rfind(root + ".", 0) == 0) visit(PyModule_GetDict(value.ptr()), root, seen);
    } else if (PyType_Check(value.ptr())) {
      if (inside(value, root)) visit(reinterpret_cast<PyTypeObject*>(value.ptr())->tp_dict, root, seen);
    } else if (PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type)) {
      wrap(value.attr("__func__"));
    } else if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
      wrap(value.attr("fget"));
      wrap(value.attr("fset"));
    } else {
      wrap(value);
    }
  }
}

}  // namespace

void name_list_arguments(py::module_& scope) {
  std::unordered_set<PyObject*> seen;
  const std::string root = py::str(scope.attr("__name__"));
  visit(PyModule_GetDict(scope.ptr()), root, seen);
}

}  // namespace kestrune
