"""C++ reads what the caller's code may change meanwhile only in the safe forms: a scan of src/.
- Lists: a range-for over a py::list walks pybind11's list iterator, a pointer into the list's
  item array with its end fixed at the start; an item's __str__ that changes the list frees that
  array under it. Lists are read through ListItems (common/list_items.h).
- Names: a user's text used as a Python name goes to Python with its length; `.c_str()` or
  `.data()` handed to a name lookup would cut it at its first NUL.
Each form the scan must see is put into a scratch copy of a source file."""

import re

import pytest

from source_scan import closing, code_of, declared_in, function_spans, hit_line, tree, with_scratch_function

LIST = r"(?:py|pybind11)::list"
# An `auto` initialised from an expression that may give a py::list.
LIST_IN_INIT = re.compile(r"\b" + LIST + r"\b")
# Expressions whose value is a py::list, written whole: a cast, a borrowed or stolen handle, a
# converted object.
LIST_EXPRESSIONS = [
    re.compile(r"(?:\.|\bpy::|\bpybind11::)cast\s*<\s*" + LIST + r"\s*>\s*\("),
    re.compile(r"\b(?:py|pybind11)::reinterpret_(?:borrow|steal)\s*<\s*" + LIST + r"\s*>\s*\("),
    re.compile(r"\b" + LIST + r"\s*[({]"),
]
# The Python C API's lookups by a C string name, and the quiet helpers' name arguments.
NAME_LOOKUPS = re.compile(r"\b(?:PyObject_\w*AttrString|PyUnicode_FromString|PyUnicode_InternFromString"
                          r"|PyObject_CallMethod|PyDict_\w*ItemString|AttrQuietly|CallMethodQuietly)\s*\(")
C_STRING = re.compile(r"(?:\.|->)\s*(?:c_str|data)\s*\(\s*\)")


def range_for_ranges(code):
    """(offset, text) of the range expression of every range-for in `code`."""
    found = []
    for m in re.finditer(r"\bfor\s*\(", code):
        end = closing(code, m.end() - 1) - 1
        depth, colon = 0, None
        for i in range(m.end(), end):
            c = code[i]
            if c in "([{<":
                depth += 1
            elif c in ")]}>":
                depth = max(depth - 1, 0)
            elif c == ";" and depth == 0:
                break  # a loop with a condition, not a range
            elif c == ":" and depth == 0 and code[i - 1] != ":" and code[i + 1] != ":":
                colon = i
                break
        if colon is not None:
            found.append((colon + 1, code[colon + 1:end]))
    return found


def whole(expression, at):
    """Whether the bracket opened at `at` closes at the expression's end."""
    opened = expression[at]
    return closing(expression, at, opened, ")" if opened == "(" else "}") == len(expression)


def gives_a_list(expression, declared):
    """Whether the range expression is a py::list: one of LIST_EXPRESSIONS, a name declared as one
    (through members and pointers, or dereferenced), or a call of a function declared to return one."""
    expression = expression.strip()
    while expression.startswith("(") and whole(expression, 0):
        expression = expression[1:-1].strip()
    for pattern in LIST_EXPRESSIONS:
        for m in pattern.finditer(expression):
            if whole(expression, m.end() - 1):
                return True
    path = re.fullmatch(r"\*?\s*(?:\w+\s*(?:\.|->)\s*)*(?P<name>\w+)", expression)
    if path and path.group("name") in declared.names | declared.members:
        return True
    call = re.match(r"(?:[\w:]+\s*(?:\.|->)\s*)*(?P<name>\w+)\s*\(", expression)
    return bool(call and call.group("name") in declared.functions and whole(expression, call.end() - 1))


def list_walks(code, declared):
    """Offsets of the range-fors over a py::list in `code`."""
    return [at for at, expression in range_for_ranges(code) if gives_a_list(expression, declared)]


def cut_names(code):
    """Offsets of the lookups by name in `code` handed a C string."""
    return [m.start() for m in NAME_LOOKUPS.finditer(code)
            if C_STRING.search(code[m.end():closing(code, m.end() - 1)])]


def unsafe_reads(files):
    found = []
    for name, text in sorted(files.items()):
        code = code_of(text)
        declared = declared_in(files, name, code, types="list", auto_init=LIST_IN_INIT)
        hits = [(at, "list iterator") for at in list_walks(code, declared)]
        hits += [(at, "name cut at NUL") for at in cut_names(code)]
        functions = function_spans(code) if hits else []
        found += [hit_line(name, text, code, functions, at, kind) for at, kind in sorted(hits)]
    return found


def test_lists_and_names_are_read_only_in_the_safe_forms():
    found = unsafe_reads(tree())
    assert not found, "a read of a Python list or name that user code can spoil:\n" + "\n".join(found)


# Each form, as the body of a function added to a scratch copy of source_scan.SCRATCH (obj: a py::object,
# keys: a const py::list&), after the declarations of the form's second item, if any.
UNSAFE = {
    "a parameter": "for (const auto& item : keys) Use(item);",
    "a local": "py::list items = obj;\n  for (auto item : items) Use(item);",
    "a local spelled pybind11::list": "pybind11::list items = obj;\n  for (auto item : items) Use(item);",
    "a cast": "for (const auto& item : obj.cast<py::list>()) Use(item);",
    "py::cast": "for (const auto& item : py::cast<py::list>(obj)) Use(item);",
    "a borrowed list": "for (const auto& item : py::reinterpret_borrow<py::list>(obj)) Use(item);",
    "a stolen list": "for (const auto& item : py::reinterpret_steal<py::list>(obj.release())) Use(item);",
    "a converted object": "for (auto&& item : py::list(obj)) Use(item);",
    "auto from a cast": "auto items = obj.cast<py::list>();\n  for (auto item : items) Use(item);",
    "a member": "struct Args {\n    py::list items;\n  } args;\n  for (auto item : args.items) Use(item);",
    "a member through a pointer": "struct Args {\n    py::list items;\n  };\n  Args* args = nullptr;\n"
                                  "  for (auto item : args->items) Use(item);",
    "a holder": "std::shared_ptr<py::list> items;\n  for (auto item : *items) Use(item);",
    "in parentheses over two lines": "for (const auto& item :\n       (keys)) Use(item);",
    "a function's result": ("for (auto item : MadeList(obj)) Use(item);", "py::list MadeList(const py::object& obj);"),
    "a C string name": 'const std::string name = "_get_" + Text(obj);\n  AttrQuietly(obj, name.c_str());',
    "a C string method name": 'std::string name = "x";\n  CallMethodQuietly(obj, name.data(), Py_True);',
    "a C string to the C API": 'std::string name = "x";\n  PyObject_GetAttrString(obj.ptr(),\n      name.c_str());',
}
SAFE = {
    "the list's items": "for (const auto& item : ListItems(keys)) Use(item);",
    "an object's own iterator": "for (const auto& item : obj) Use(item);",
    "a tuple": "for (auto item : py::reinterpret_borrow<py::tuple>(obj)) Use(item);",
    "a vector": "for (int i : std::vector<int>{1, 2}) Use(i);",
    "a counted loop": "for (size_t i = 0; i < (keys.size() > 1 ? 1u : 0u); ++i) Use(i);",
    "a list made and filled": "py::list out;\n  out.append(obj);",
    "names with their length": 'const std::string name = "_get_" + Text(obj);\n  AttrQuietly(obj, name);',
    "a literal name": 'PyObject_GetAttrString(obj.ptr(), "__len__");',
}


def scratch(form):
    body, declarations = form if isinstance(form, tuple) else (form, "")
    return with_scratch_function("const py::object& obj, const py::list& keys", body, declarations)


@pytest.mark.parametrize("form", UNSAFE)
def test_the_scan_sees_each_unsafe_read(form):
    found = unsafe_reads(scratch(UNSAFE[form]))
    assert found and all("(in ScratchForm," in f for f in found), found


@pytest.mark.parametrize("form", SAFE)
def test_the_scan_lets_safe_reads_through(form):
    assert unsafe_reads(scratch(SAFE[form])) == []
