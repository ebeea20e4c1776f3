#!/usr/bin/env python3
# tools/check-layers on small trees made here: an include of a folder above is named with
# its file and line (a program's folder including another's, webapp/ or web/ including
# anything but theirs, Allegro outside the viewer's folder, a source straight in app/),
# every include its table allows passes, an include of a folder that is no module (a
# generated header's) is left alone, a missing folder is a failure, and the README's
# layout table must name every folder, and only folders that exist.
#   check_layers_test.py CHECK_LAYERS WORK_DIR
import os
import shutil
import subprocess
import sys

check_layers, work = sys.argv[1:3]
failures = []
ENGINE = ["util", "map", "gfx", "render", "codec", "export", "tmx"]
# What each folder may include, as the layers stand; each is written into the good tree.
ALLOWED = {
    "util": ["util"],
    "map": ["map", "util"],
    "gfx": ["gfx", "util"],
    "render": ["render", "map", "gfx", "util"],
    "codec": ["codec", "gfx", "util"],
    "export": ["export", "render", "codec", "map", "gfx", "util"],
    "tmx": ["tmx", "codec", "map", "gfx", "util"],
    "web": ["web"],
    "app/common": ENGINE + ["app/common"],
    "app/viewer": ENGINE + ["app/common", "app/viewer"],
    "app/render": ENGINE + ["web", "app/common", "app/render"],
    "app/convert": ENGINE + ["app/common", "app/convert"],
    "webapp": ENGINE + ["webapp"],
}
MODULES = list(ALLOWED)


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
    # The viewer's Allegro, and a subfolder checked as its folder.
    if leave_out != "app/viewer":
        with open(os.path.join(root, "app/viewer/a.h"), "a") as f:
            f.write("#include <allegro.h>\n")
    os.makedirs(os.path.join(root, "webapp/wasm"))
    with open(os.path.join(root, "webapp/wasm/a.cpp"), "w") as f:
        f.write('#include "util/a.h"\n#include "webapp/a.h"\n')
    rows = [m for m in MODULES if m != leave_out and m != leave_out_of_readme]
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
    "web/b.h": '#include "util/a.h"\n',
    "app/viewer/b.cpp": '#include "app/common/a.h"\n#include "app/render/a.h"\n',
    "app/render/b.cpp": '#include "web/a.h"\n#include "app/viewer/a.h"\n#include <allegro.h>\n',
    "app/common/b.h": '#include "app/convert/a.h"\n',
    "app/convert/b.cpp": '#include "webapp/a.h"\n',
    "app/c.cpp": '#include "util/a.h"\n',
    "webapp/wasm/a.cpp": '#include "app/common/a.h"\n',
    "export/b.cpp": '  #include  <allegro5/allegro.h>\n',
}
code, lines = run(make_tree("bad", planted))
want = [
    "codec/a.h:5: includes render/, above codec/",
    "map/b.cpp:3: includes gfx/, above map/",
    "render/b.cpp:1: includes codec/, above render/",
    "tmx/b.h:1: includes export/, above tmx/",
    "tmx/b.h:2: includes app/, above tmx/",
    "web/b.h:1: includes util/, above web/",
    "app/viewer/b.cpp:2: includes app/render/, above app/viewer/",
    "app/render/b.cpp:2: includes app/viewer/, above app/render/",
    "app/render/b.cpp:3: includes Allegro, which only app/viewer/ uses",
    "app/common/b.h:1: includes app/convert/, above app/common/",
    "app/convert/b.cpp:1: includes webapp/, above app/convert/",
    "app/c.cpp: in no program's folder",
    "webapp/wasm/a.cpp:3: includes app/common/, above webapp/",
    "export/b.cpp:1: includes Allegro, which only app/viewer/ uses",
]
expect("each include out of place is named, and nothing else", code == 1 and sorted(lines) == sorted(want),
       "status %d\n%s" % (code, "\n".join(lines)))

for gone in ["codec", "app/viewer"]:
    code, lines = run(make_tree("missing", leave_out=gone))
    expect("a missing folder fails: " + gone, code == 1 and lines == [
        gone + "/: the folder is missing", "README.md: the source layout table leaves out %s/" % gone],
        "\n".join(lines))

code, lines = run(make_tree("readme", leave_out_of_readme="app/convert", readme_extra=["draw", "app/draw"]))
expect("the README's table names every folder and nothing missing", code == 1 and sorted(lines) == [
    "README.md: the source layout table leaves out app/convert/",
    "README.md: the source layout table names app/draw/, which is missing",
    "README.md: the source layout table names draw/, which is missing",
], "\n".join(lines))

sys.exit(1 if failures else 0)
