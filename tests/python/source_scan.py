"""Reading the C++ of src/ for the source scans: code without comments and texts, bracket
matching, function bodies, and the names declared with pybind11's object types."""

import re
from pathlib import Path

SRC = Path(__file__).resolve().parents[2] / "src"

# pybind11's object types: a name declared with one of them holds a Python object.
PY_TYPES = ("object|handle|function|cpp_function|module_|module|type|str|bytes|bytearray|bool_|int_|float_|tuple"
            "|list|dict|set|frozenset|anyset|iterable|iterator|sequence|slice|capsule|none|ellipsis|args|kwargs"
            "|buffer|memoryview|weakref|staticmethod|generic_type|class_|enum_|exception")
NAME_AFTER_TYPE = re.compile(r"\s*>*\s*(?:const\b\s*)?[&*]*\s*(?:const\b\s*)?(?P<name>[A-Za-z_]\w*)\s*(?=[;=({,)\[])")
MORE_DECLARATORS = re.compile(r",\s*(\w+(?:\s*,\s*\w+)*)\s*;")
AUTO = re.compile(r"\bauto\s*[&*]*\s*(?P<name>[A-Za-z_]\w*)\s*=\s*(?P<init>[^;]*);")
PY_IN_INIT = re.compile(r"\b(?:py|pybind11)::|\.attr\s*\(|Quietly\s*\(|reinterpret_(?:steal|borrow)\b")
# What a function's head may hold before its name: attributes and keywords whose parentheses do
# not open a parameter list; blocks whose head starts with a keyword are not functions.
ATTRIBUTES = re.compile(r"__attribute__\s*\(\(.*?\)\)|\b(?:alignas|decltype|noexcept)\s*\([^()]*\)", re.S)
HEAD_NAME = re.compile(r"(?<![\w\]])(~?[A-Za-z_]\w*)\s*\(")
LAMBDA_HEAD = re.compile(r"\]\s*(?:\([^()]*\))?\s*(?:mutable\s*)?(?:->[^(){};]*)?$")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "static_assert"}
# Comments, and texts with their quotes (raw ones included), blanked out with their newlines kept.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
# The first parameter of a function's declaration: a type, then a name (or nothing at all).
PARAMETER = re.compile(r"\s*(?:\)|(?:const\s+)?[\w:]+(?:<[^()]*>)?(?:\s+const)?[\s&*]+\w+\s*[,=)])")


# The file the scans' tests add a function to, one form at a time.
SCRATCH = "src/api/api_changing.cpp"


def tree():
    """{path from the project root: text} of every C++ file of src/."""
    return {p.relative_to(SRC.parent).as_posix(): p.read_text(encoding="utf-8")
            for p in SRC.rglob("*") if p.suffix in (".cpp", ".h")}


def with_scratch_function(parameters, body, declarations=""):
    """tree() with `void ScratchForm(<parameters>) { <body> }` added to SCRATCH, after
    `declarations`."""
    files = tree()
    files[SCRATCH] += f"\n\n{declarations}\nvoid ScratchForm({parameters}) {{\n  {body}\n}}\n"
    return files


def code_of(text):
    return NOT_CODE.sub(lambda m: "\n" * m.group(0).count("\n") if m.group(0)[0] in "/R" else '""', text)


def closing(code, at, open_="(", close=")"):
    """The index just past the bracket that closes the one at `at`; len(code) when none does."""
    depth = 0
    for i in range(at, len(code)):
        if code[i] == open_:
            depth += 1
        elif code[i] == close:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(code)


def declares_function(code, at):
    """Whether `name(` at `at` opens a parameter list rather than an initialiser."""
    return code[at:at + 1] == "(" and PARAMETER.match(code, at + 1) is not None


class Declared:
    """Names declared with one of pybind11's object types (variables, parameters, members,
    pointers and holders of them) or as `auto` from an expression that may give one: `names`;
    the positions of those declarations, where `name(` initialises rather than calls:
    `declared_at`; those declared as variables or members (`name;`, `name =`, `name{`), which
    code may reach as `x.name` too: `members`; and the functions declared to return one:
    `functions`."""

    def __init__(self, code, types=PY_TYPES, auto_init=PY_IN_INIT):
        self.names, self.declared_at, self.members, self.functions = set(), set(), set(), set()
        declaration = re.compile(r"\b(?:py|pybind11)::(?:" + types + r")\b\s*(?:<(?P<targs>)|)")
        for m in declaration.finditer(code):
            after = closing(code, m.end() - 1, "<", ">") if m.group("targs") is not None else m.end()
            d = NAME_AFTER_TYPE.match(code, after)
            if not d or d.group("name") in ("const", "operator"):
                continue
            if declares_function(code, d.end()):
                self.functions.add(d.group("name"))
                continue
            self.names.add(d.group("name"))
            self.declared_at.add(d.start("name"))
            if code[d.end():d.end() + 1] in (";", "=", "{"):
                self.members.add(d.group("name"))
            more = MORE_DECLARATORS.match(code, d.end())  # `py::object a, b;`
            if more:
                self.names.update(re.findall(r"\w+", more.group(1)))
                self.members.update([d.group("name"), *re.findall(r"\w+", more.group(1))])
        for m in AUTO.finditer(code):
            init = m.group("init").lstrip()
            if not init.startswith("[") and auto_init.search(init):
                self.names.add(m.group("name"))
                self.declared_at.add(m.start("name"))

    def add(self, other):
        """Takes in the names, members and functions another text (a header) declares."""
        self.names |= other.names
        self.members |= other.members
        self.functions |= other.functions


def declared_in(files, name, code, **kinds):
    """Declared for the file `name` of `files` (its code given), with what its own header adds."""
    declared = Declared(code, **kinds)
    header = name.rsplit(".", 1)[0] + ".h"
    if header != name and header in files:
        declared.add(Declared(code_of(files[header]), **kinds))
    return declared


def function_spans(code):
    """(start, end, name) of every function body in `code`: a brace block whose head (the text
    back to the previous ';', '{' or '}') names a function before its parameters."""
    spans = []
    for m in re.finditer(r"\{", code):
        begin = max(code.rfind(c, 0, m.start()) for c in ";{}") + 1
        head = "\n".join(l for l in code[begin:m.start()].splitlines() if not l.lstrip().startswith("#"))
        head = ATTRIBUTES.sub(" ", head)
        # A lambda's body, or a brace inside a call's arguments: part of the function around it.
        if head.count("(") > head.count(")") or LAMBDA_HEAD.search(head):
            continue
        first = HEAD_NAME.search(head)
        if first and first.group(1) not in NOT_FUNCTIONS and "=" not in head[:first.start()]:
            spans.append((m.start(), closing(code, m.start(), "{", "}"), first.group(1)))
    return spans


def function_at(spans, at):
    """The innermost function whose body holds `at`."""
    inside = [s for s in spans if s[0] <= at < s[1]]
    return max(inside)[2] if inside else None


def hit_line(name, text, code, functions, at, kind):
    """The report of a hit at `at` of the file `name`: where, in which function, and its line."""
    number = code.count("\n", 0, at) + 1
    return f"{name}:{number} (in {function_at(functions, at)}, {kind}): {text.splitlines()[number - 1].strip()}"
