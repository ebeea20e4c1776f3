#!/usr/bin/env python3
# tools/check-layers on small trees made here: an include of a module above is named with
# its file and line, every include its table allows passes, an include of a folder that
# is no module (a generated header's) is left alone, a missing module is a failure, and
# the README's layout table must name every module and the programs' folders, and only
# folders that exist.
#   check_layers_test.py CHECK_LAYERS WORK_DIR
import os
import shutil
import subprocess
import sys

check_layers, work = sys.argv[1:3]
failures = []
MODULES = ["util", "map", "gfx", "render", "codec", "export", "tmx"]
# What each module may include, as the layers stand; each is written into the good tree.
ALLOWED = {
    "util": ["util"],
    "map": ["map", "util"],
    "gfx": ["gfx", "util"],
    "render": ["render", "map", "gfx", "util"],
    "codec": ["codec", "gfx", "util"],
    "export": ["export", "render", "codec", "map", "gfx", "util"],
    "tmx": ["tmx", "codec", "map", "gfx", "util"],
}


def expect(name, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + name + ("" if ok else "\n" + detail))
    if not ok:
        failures.append(name)


def make_tree(name, extra=None, leave_out=None, leave_out_of_readme=None, readme_extra=None):
    root = os.path.join(work, name)
    shutil.rmtree(root, ignore_errors=True)
    for m in MODULES:
        if m == leave_out:
            continue
        os.makedirs(os.path.join(root, m))
        with open(os.path.join(root, m, "a.h"), "w") as f:
            f.write("#pragma once\n" + "".join('#include "%s/a.h"\n' % d for d in ALLOWED[m]))
    os.makedirs(os.path.join(root, "app"))
    os.makedirs(os.path.join(root, "webapp"))
    rows = [m for m in MODULES + ["app", "webapp"] if m != leave_out and m != leave_out_of_readme]
    with open(os.path.join(root, "README.md"), "w") as f:
        f.write("# x\n\n### Source layout\n\n| folder | job |\n|---|---|\n")
        f.write("".join("| `%s/` | its job |\n" % m for m in rows + (readme_extra or [])))
        f.write("\n## Later\n\n| `bench/` | not in the section |\n")
    for path, text in (extra or {}).items():
        with open(os.path.join(root, path), "a") as f:
            f.write(text)
    return root


def run(root):
    p = subprocess.run([sys.executable, check_layers, root], capture_output=True, text=True)
    return p.returncode, [l for l in p.stdout.splitlines() if not l.startswith("layers checked")]


code, lines = run(make_tree("good"))
expect("every allowed include passes", code == 0 and lines == [], "\n".join(lines))

planted = {
    "map/b.cpp": '#include "map/a.h"\n\n#include "gfx/a.h"\n',
    "render/b.cpp": '#include "codec/a.h"\n',
    "codec/a.h": '  #  include "render/a.h"\n',
    "tmx/b.h": '#include "export/a.h"\n#include "app/a.h"\n#include "font_glyphs/x.h"\n#include <util/x.h>\n',
}
code, lines = run(make_tree("bad", planted))
want = [
    "codec/a.h:5: includes render/, above codec/",
    "map/b.cpp:3: includes gfx/, above map/",
    "render/b.cpp:1: includes codec/, above render/",
    "tmx/b.h:1: includes export/, above tmx/",
    "tmx/b.h:2: includes app/, above tmx/",
]
expect("each include out of place is named, and nothing else", code == 1 and sorted(lines) == want,
       "status %d\n%s" % (code, "\n".join(lines)))

code, lines = run(make_tree("missing", leave_out="codec"))
expect("a missing module fails", code == 1 and lines == [
    "codec/: the folder is missing", "README.md: the source layout table leaves out codec/"], "\n".join(lines))

code, lines = run(make_tree("readme", leave_out_of_readme="tmx", readme_extra=["draw"]))
expect("the README's table names every module and nothing missing", code == 1 and sorted(lines) == [
    "README.md: the source layout table leaves out tmx/",
    "README.md: the source layout table names draw/, which is missing",
], "\n".join(lines))

sys.exit(1 if failures else 0)
