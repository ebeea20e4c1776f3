#!/usr/bin/env python3
# tools/check-sizes on a small tree made here: it names every function and file over the
# limits (a C++ function, a gtest body, a lambda, JavaScript functions, arrow functions
# and methods, long C++, CMake and shell files) and nothing else (a function of exactly
# the limit, braces in strings, comments and regular expressions, a file's module
# wrapper, data folders, files of other kinds); and a tree within the limits passes.
#   check_sizes_test.py CHECK_SIZES CTAGS WORK_DIR
import os
import re
import shutil
import subprocess
import sys

check_sizes, ctags, work = sys.argv[1:4]
failures = []


def expect(name, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + name + ("" if ok else "\n" + detail))
    if not ok:
        failures.append(name)


def cpp_function(name, lines):
    """A C++ function of exactly `lines` lines, signature to closing brace."""
    return "int %s()\n{\n    int x = 0;\n%s    return x;\n}\n" % (name, "    ++x;\n" * (lines - 5))


def gtest_body(names, lines):
    return "TEST(%s)\n{\n%s}\n" % (names, "    EXPECT_TRUE(true);\n" * (lines - 3))


def cpp_lambda(name, lines):
    return "auto %s = [](int x) {\n%s    return x;\n};\n" % (name, "    ++x;\n" * (lines - 3))


def js_function(name, lines, indent="  "):
    return "%sfunction %s() {\n%s%s}\n" % (indent, name, (indent + "  x++;\n") * (lines - 2), indent)


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


def lines_of(n, line):
    return line * n


def run(root):
    r = subprocess.run([sys.executable, check_sizes, "--ctags", ctags, root], capture_output=True, text=True)
    found = set()
    for line in r.stdout.splitlines():
        m = re.match(r"^(?!known)([^:]+)(?::\d+: (.+))?: \d+ lines \(at most", line)
        if m:
            found.add((m.group(1), m.group(2)))
    return r, found


# The tree with offenders, outside any git work tree of its own.
tree = os.path.join(work, "offenders")
shutil.rmtree(work, ignore_errors=True)
short_cpp = '''// Braces in a comment { { {
int short_one(int x)
{
    const char* s = "}}} {";
    const char* r = R"x(} })x";
    char c = '{';
    return x + s[0] + r[0] + c + 1'000;
}
'''
write(tree, "src/a.cpp", "namespace {\n" + short_cpp + cpp_function("long_one", 81) + cpp_function("just_within", 80) +
      gtest_body("Suite, Long", 81) + gtest_body("Suite, Short", 80) + cpp_lambda("long_lambda", 81) +
      cpp_lambda("short_lambda", 80) + "}\n")
write(tree, "src/b.js", "(function (root) {\n  'use strict';\n  var re = /\\{/;\n  var t = `${root} {`;\n" +
      js_function("longOne", 81) + js_function("withinOne", 80) +
      "  var arrow = (a) => {\n" + "    a++;\n" * 79 + "  };\n" +
      "  class K {\n    method(a) {\n" + "      a++;\n" * 79 + "    }\n  }\n" +
      "})(this);\n")
write(tree, "src/long.h", lines_of(801, "// a line\n"))
write(tree, "src/within.h", lines_of(800, "// a line\n"))
write(tree, "src/long.cmake", lines_of(801, "set(x 1)\n"))
write(tree, "src/CMakeLists.txt", lines_of(800, "set(x 1)\n"))
write(tree, "scripts/long-script", "#!/bin/bash\n" + lines_of(800, "true\n"))
write(tree, "scripts/long-python", "#!/usr/bin/env python3\n" + lines_of(900, "pass\n"))
write(tree, "notes.txt", lines_of(900, "a note\n"))
write(tree, "fuzz/corpus/map/seed", lines_of(900, "{\n"))
write(tree, "tests/fixtures/page.js", js_function("fixture", 900, ""))
r, found = run(tree)
want = {
    ("src/a.cpp", "long_one"),
    ("src/a.cpp", "TEST(Suite, Long)"),
    ("src/a.cpp", "lambda at line %d" % (1 + short_cpp.count("\n") + 81 + 80 + 81 + 80 + 1)),
    ("src/b.js", "longOne"),
    ("src/b.js", "arrow function at line %d" % (4 + 81 + 80 + 1)),
    ("src/b.js", "method"),
    ("src/long.h", None),
    ("src/long.cmake", None),
    ("scripts/long-script", None),
}
expect("the check fails on the offenders", r.returncode == 1, r.stdout + r.stderr)
expect("it names each offender and nothing else", found == want,
       "missing: %s\nnamed wrongly: %s\n%s" % (sorted(want - found, key=str), sorted(found - want, key=str), r.stdout))

# The same tree with the offenders gone passes.
clean = os.path.join(work, "clean")
write(clean, "src/a.cpp", "namespace {\n" + short_cpp + cpp_function("just_within", 80) + gtest_body("Suite, Short", 80) +
      cpp_lambda("short_lambda", 80) + "}\n")
write(clean, "src/within.h", lines_of(800, "// a line\n"))
write(clean, "src/b.js", "(function (root) {\n" + js_function("withinOne", 80) + lines_of(600, "\n") + "})(this);\n")
r, found = run(clean)
expect("a tree within the limits passes", r.returncode == 0 and not found and "sizes checked" in r.stdout,
       r.stdout + r.stderr)

shutil.rmtree(work, ignore_errors=True)
print("%d passed, %d failed" % (3 - len(failures), len(failures)))
sys.exit(1 if failures else 0)
