"""After import, C++ calls into Python only through the quiet helpers (common/quiet_call.h): a scan
of src/ for every form of a call, print, import or interpreter-lock take that does not. Another
thread that Python ends inside such a call at exit would unwind pybind11's objects without the
lock. The scan is tested on a table of forms, each put into a scratch copy of a source file."""

import re

import pytest

from source_scan import (closing, code_of, declared_in, function_at, function_spans, hit_line, tree,
                         with_scratch_function)

# pybind11's prints, evaluations and imports, and its interpreter-lock guards.
PYBIND11_FORBIDDEN = re.compile(r"\b(?:py|pybind11)::(?:print|eval|exec|eval_file)\b|\bmodule_?::import\b"
                                r"|\bgil_scoped_(?:acquire|release)\b")
# The C API's calls, imports and lock takes: only as the call a quiet wrapper runs.
RAW = re.compile(r"\b(?:PyObject_Call\w*|PyObject_Vectorcall\w*|PyVectorcall_Call|PyEval_CallObject\w*"
                 r"|PyEval_CallFunction|PyEval_CallMethod|PyGILState_Ensure|PyEval_RestoreThread"
                 r"|PyEval_AcquireThread|PyEval_AcquireLock|Py_END_ALLOW_THREADS|Py_BLOCK_THREADS"
                 r"|PyImport_Import\w*|PyRun_\w+|PyEval_EvalCode\w*)\b")
QUIET_WRAPPERS = re.compile(r"\b(?:StoppingQuietlyAtExit|NewReferenceQuietly)\s*\(")
# A pybind11 name (py::X or py::X<...>) followed by its parenthesised arguments: a temporary.
PY_TEMPORARY = re.compile(r"\b(?:py|pybind11)::(?P<name>\w+)\s*(?=[<(])")
NOT_CALLED_TEMPORARIES = {"arg", "arg_v", "init", "overload_cast", "const_", "name", "scope", "sibling", "doc",
                          "is_method", "keep_alive", "return_value_policy", "module_local", "dynamic_attr",
                          "buffer_protocol", "metaclass", "custom_type_setup", "call_guard", "pos_only", "kw_only"}

# Functions allowed to use pybind11's forms, by file: what runs as zelvar2 is imported.
ALLOWED = {
    # NoteMainThread: called by the module's init.
    "src/common/common_wait.cpp": {"NoteMainThread"},
    # ReadPlatform: called by BindingZvApi.
    "src/api/api_impl.cpp": {"ReadPlatform"},
    # The DataFrame classes (PrepareSeriesFrames at import; in a C++ test without the module, the
    # first frame).
    "src/api/series_frame.cpp": {"FrameModule", "LoadClasses", "PrepareSeriesFrames"},
    # The symbol-info readers (PrepareSymbolInfoFrames at import; in a C++ test, the first use).
    "src/api/api_query.cpp": {"Readers"},
    # The record classes' properties, made as their classes are bound.
    "src/records/record_class.h": {"AddProperty"},
}


def called_at(code, at):
    """Whether the text from `at` on, past blanks and newlines, opens a call's parentheses."""
    return re.match(r"\s*\(", code[at:]) is not None


def pybind11_calls(code, declared):
    """Offsets of the calls of Python objects through pybind11 in `code`; `declared`: its names of
    pybind11 objects (a call of one calls Python)."""
    names, declared_at, members = declared.names, declared.declared_at, declared.members
    found = []
    for m in re.finditer(r"\.\s*attr\s*\(|\b(?:py|pybind11)::getattr\s*\(", code):
        if called_at(code, closing(code, m.end() - 1)):
            found.append(m.start())
    for m in PY_TEMPORARY.finditer(code):
        if m.group("name") in NOT_CALLED_TEMPORARIES:
            continue
        at = m.end()
        if code[at] == "<":
            at = closing(code, at, "<", ">")
        paren = re.match(r"\s*\(", code[at:])
        if paren and called_at(code, closing(code, at + paren.end() - 1)):
            found.append(m.start())
    # handle::call, object_api::operator() by name, and str::format (an attribute's call).
    for m in re.finditer(r"(?:\.|->)\s*(?:call|format|operator\s*\(\s*\))\s*\(", code):
        found.append(m.start())
    if names:
        alternatives = "|".join(sorted(map(re.escape, names)))
        for m in re.finditer(r"(?<![\w:.>])(?P<name>" + alternatives + r")\s*\(", code):
            if m.start("name") not in declared_at:
                found.append(m.start())
        for m in re.finditer(r"\(\s*\*\s*(?:" + alternatives + r")\s*\)\s*\(", code):
            found.append(m.start())
    if members:
        alternatives = "|".join(sorted(map(re.escape, members)))
        for m in re.finditer(r"(?:\.|->)\s*(?:" + alternatives + r")\s*\(", code):
            found.append(m.start())
    return found


def quiet_spans(code):
    return [(m.end(), closing(code, m.end() - 1)) for m in QUIET_WRAPPERS.finditer(code)]


def violations(files):
    """The lines that call Python other than through the quiet helpers, for {name: source text}."""
    found, defined = [], set()
    for name, text in sorted(files.items()):
        code = code_of(text)
        functions = function_spans(code)
        defined |= {(name, f) for _, _, f in functions}
        spans = quiet_spans(code)
        hits = [(at, "pybind11") for at in pybind11_calls(code, declared_in(files, name, code))]
        hits += [(m.start(), "pybind11") for m in PYBIND11_FORBIDDEN.finditer(code)]
        hits += [(m.start(), "raw") for m in RAW.finditer(code)
                 if not any(start <= m.start() < end for start, end in spans)]
        for at, kind in sorted(set(hits)):
            if function_at(functions, at) in ALLOWED.get(name, ()):
                continue
            found.append(hit_line(name, text, code, functions, at, kind))
    return found, defined


def test_after_import_python_is_called_only_through_the_quiet_helpers():
    found, defined = violations(tree())
    assert not found, "a call into Python that is not quiet, where another thread can be:\n" + "\n".join(found)
    # No allowance outlives its function.
    assert {(name, f) for name, names in ALLOWED.items() for f in names} <= defined


# Each form, as the body of a function added to a scratch copy of source_scan.SCRATCH (obj: a py::object).
FORMS = {
    "a named object": 'py::object getter = obj.attr("x");\n  getter(true);',
    "a parameter": None,  # the function below takes `const py::function& f` and calls it
    "auto from attr": 'auto getter = obj.attr("x");\n  getter(1);',
    "a holder's object": "std::shared_ptr<py::function> fn;\n  (*fn)(1);",
    "a member": "struct Cache {\n    py::object getter;\n  } cache;\n  cache.getter(1);",
    "a member through a pointer": "struct Alias {\n    py::object primary, alt;\n  };\n  Alias* alias = nullptr;\n"
                                  "  alias->primary(1);",
    "attr with nested parentheses": 'obj.attr(std::string("_get_") + Name(1))(true);',
    "attr split over two lines": 'obj.attr("x")\n      (true);',
    "attr's argument over two lines": 'obj.attr(\n      "x")(true);',
    "getattr": 'py::getattr(obj, "x")(1);',
    "getattr with a default": 'py::getattr(obj, "x", py::none())(1);',
    "a temporary": "py::object(obj)(1);",
    "a borrowed temporary": "py::reinterpret_borrow<py::object>(obj.ptr())(1);",
    "operator() by name": 'obj.attr("x").operator()(1);',
    "call()": "obj.call(1);",
    "str.format": 'obj.attr("_get_" + py::str("{}").format(obj).cast<std::string>());',
    "inside a quiet wrapper": "NewReferenceQuietly([&] { return obj(1).release().ptr(); });",
    "print": 'py::print("x");',
    "import": 'py::module_::import("os");',
    "eval": 'py::eval("1");',
    "gil_scoped_acquire": "py::gil_scoped_acquire lock;",
    "gil_scoped_release": "py::gil_scoped_release unlock;",
    "PyGILState_Ensure": "PyGILState_STATE s = PyGILState_Ensure();",
    "PyEval_RestoreThread": "PyEval_RestoreThread(nullptr);",
    "Py_END_ALLOW_THREADS": "Py_BEGIN_ALLOW_THREADS\n  Py_END_ALLOW_THREADS",
    "PyObject_Call": "PyObject_Call(obj.ptr(), nullptr, nullptr);",
    "PyObject_CallOneArg": "PyObject_CallOneArg(obj.ptr(), Py_True);",
    "PyObject_Vectorcall": "PyObject_Vectorcall(obj.ptr(), nullptr, 0, nullptr);",
    "PyObject_CallMethodObjArgs over two lines": "PyObject_CallMethodObjArgs(\n      obj.ptr(), nullptr, nullptr);",
    "PyImport_ImportModule": 'PyImport_ImportModule("os");',
}
# Forms the scan lets through: plain C API calls inside a quiet wrapper, and pybind11 objects
# made, read and passed on without a call.
QUIET_FORMS = {
    "a raw call in StoppingQuietlyAtExit": "StoppingQuietlyAtExit([&] { return PyObject_Call(obj.ptr(), nullptr, nullptr); });",
    "a raw call in NewReferenceQuietly": "NewReferenceQuietly([&] {\n    return PyObject_CallOneArg(obj.ptr(), Py_True);\n  });",
    "a lock taken quietly": "StoppingQuietlyAtExit([] { return PyGILState_Ensure(); });",
    "declarations initialised in parentheses": 'const py::str name(std::string("x"));\n  const py::int_ at(3);',
    "objects read, not called": 'py::object getter = obj.attr("x");\n  Use(getter.ptr(), name.ptr(), at);',
    "an attribute read": 'py::object value = obj.attr("x");',
    "a lambda over objects": "auto each = [&](py::handle h) { return h.ptr(); };\n  each(obj);",
    "arguments of a binding": 'Def(py::arg("x") = 1, py::overload_cast<int>(&F));',
}


def scratch(body):
    parameters = "const py::object& obj" + (", const py::function& f" if body is None else "")
    return with_scratch_function(parameters, body or "f(obj);")


@pytest.mark.parametrize("form", FORMS)
def test_the_scan_sees_each_form_of_a_call_into_python(form):
    found, _ = violations(scratch(FORMS[form]))
    assert found and all("(in ScratchForm," in f for f in found), found


@pytest.mark.parametrize("form", QUIET_FORMS)
def test_the_scan_lets_quiet_calls_and_plain_uses_through(form):
    found, _ = violations(scratch(QUIET_FORMS[form]))
    assert found == []
