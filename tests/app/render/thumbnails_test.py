#!/usr/bin/env python3
# tarnmap-render and the desktop's thumbnail cache, each file checked by readers other than
# ours: GLib (gio, as file managers read the cache) for the URI, the path and whether a
# thumbnail is current; Python's hashlib for the MD5 of the URI; ImageMagick's identify for
# the pictures' sizes and their Thumb::URI and Thumb::MTime; os.stat for the modes.
#   thumbnails_test.py TARNMAP_RENDER DEMO_DIR WORK_DIR
import hashlib
import os
import re
import shutil
import subprocess
import sys

render, demo, work = sys.argv[1:4]
failures = []


def expect(name, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + name + ("" if ok else "\n    " + str(detail)))
    if not ok:
        failures.append(name)


def run(args, cwd, cache_home, env=None):
    env = env if env is not None else {**os.environ, "XDG_CACHE_HOME": cache_home}
    return subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True)


def glib_uri(path):
    out = subprocess.run(["gio", "info", path], capture_output=True, text=True, check=True).stdout
    return re.search(r"^uri: (.*)$", out, re.M).group(1)


def glib_thumbnail(path, cache_home):
    """GLib's (path, valid) of the file's thumbnail; (None, None) when it finds none."""
    out = run(["gio", "info", "-a", "thumbnail::path,thumbnail::is-valid", path], work, cache_home).stdout
    found = dict(re.findall(r"^  thumbnail::([a-z-]+): (.*)$", out, re.M))
    return found.get("path"), found.get("is-valid")


def identify(png):
    """ImageMagick's width, height and text chunks of a PNG."""
    out = subprocess.run(["identify", "-verbose", png], capture_output=True, text=True, check=True).stdout
    w, h = map(int, re.search(r"^  Geometry: (\d+)x(\d+)", out, re.M).groups())
    texts = dict(re.findall(r"^    (Thumb::[A-Za-z]+): (.*)$", out, re.M))
    return w, h, texts


def thumbnails(cache_home, uri):
    name = hashlib.md5(uri.encode()).hexdigest() + ".png"
    return [os.path.join(cache_home, "thumbnails", size, name) for size in ("normal", "large")]


def world(name, folder_name="world"):
    """A copy of the demo world in WORK/folder_name, its map named name; the map's path."""
    folder = os.path.join(work, folder_name)
    if not os.path.isdir(folder):
        shutil.copytree(demo, folder)
    shutil.copyfile(os.path.join(demo, "demo.tkz"), os.path.join(folder, name))
    return os.path.join(folder, name)


def check_written(label, map_path, cache_home):
    uri = glib_uri(map_path)
    mtime = str(int(os.stat(map_path).st_mtime))
    normal, large = thumbnails(cache_home, uri)
    for path, side in ((normal, 128), (large, 256)):
        if not os.path.exists(path):
            expect(f"{label}: {os.path.basename(os.path.dirname(path))} thumbnail written", False, path)
            return
        w, h, texts = identify(path)
        expect(f"{label}: {side}-pixel thumbnail of {side} on its longer side", max(w, h) == side, (w, h))
        expect(f"{label}: Thumb::URI is GLib's URI of the map", texts.get("Thumb::URI") == uri, (texts, uri))
        expect(f"{label}: Thumb::MTime is the map's", texts.get("Thumb::MTime") == mtime, (texts, mtime))
        expect(f"{label}: the thumbnail is the owner's alone", os.stat(path).st_mode & 0o777 == 0o600,
               oct(os.stat(path).st_mode))
    expect(f"{label}: GLib finds the large thumbnail current", glib_thumbnail(map_path, cache_home) == (large, "TRUE"),
           glib_thumbnail(map_path, cache_home))


# A render writes both, in a cache made for the owner alone; the picture itself is unchanged.
cache = os.path.join(work, "cache")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
map_path = world("demo.tkz")
folder = os.path.dirname(map_path)
r = run([render, "demo.tkz", os.path.join(work, "with.png"), "--quiet"], folder, cache)
expect("a render succeeds", r.returncode == 0, r.stderr)
check_written("render", map_path, cache)
for sub in ("", "normal", "large"):
    mode = os.stat(os.path.join(cache, "thumbnails", sub)).st_mode & 0o777
    expect(f"the folder thumbnails/{sub} is made for the owner alone", mode == 0o700, oct(mode))
run([render, "demo.tkz", os.path.join(work, "without.png"), "--quiet", "--no-thumbnails"], folder, cache)
expect("the picture is the same with and without thumbnails",
       open(os.path.join(work, "with.png"), "rb").read() == open(os.path.join(work, "without.png"), "rb").read())

# A changed map (a later modification time) gets new thumbnails from the next render;
# an unchanged one keeps its files as they are.
normal, large = thumbnails(cache, glib_uri(map_path))
before = os.stat(large).st_mtime_ns
run([render, "demo.tkz", os.path.join(work, "again.bmp"), "--quiet"], folder, cache)
expect("a current thumbnail is left as it is", os.stat(large).st_mtime_ns == before)
stat = os.stat(map_path)
os.utime(map_path, (stat.st_atime, stat.st_mtime + 7))
expect("GLib sees the thumbnail as stale once the map changed", glib_thumbnail(map_path, cache)[1] == "FALSE",
       glib_thumbnail(map_path, cache))
run([render, "demo.tkz", os.path.join(work, "again.bmp"), "--quiet"], folder, cache)
check_written("after the map changed", map_path, cache)

# Names that need escaping in a URI, as GLib escapes them.
odd = world("Karte äöü #1 100%;x?.tkz", "Welt [2] & mehr")
r = run([render, odd, os.path.join(work, "odd.bmp"), "--quiet"], work, cache)
expect("a map with an odd name renders", r.returncode == 0, r.stderr)
check_written("odd name", odd, cache)

# Turned off, by the option or the setting, or for a map inside the cache itself; the
# thumbnailer's --fit leaves the cache to its caller.
def leaves_cache_alone(label, args, cwd, settings=None, cache_home=None):
    if cache_home is None:
        cache_home = os.path.join(work, "fresh-cache")
        shutil.rmtree(cache_home, ignore_errors=True)
    ini = os.path.join(cwd, "tarnmap.ini")
    kept = open(ini).read()
    if settings is not None:
        with open(ini, "a") as f:
            f.write(settings)
    r = run([render] + args, cwd, cache_home)
    with open(ini, "w") as f:
        f.write(kept)
    expect(f"{label}: the render succeeds", r.returncode == 0, r.stderr)
    left = [os.path.join(d, f) for d, _, fs in os.walk(os.path.join(cache_home, "thumbnails")) for f in fs
            if not os.path.join(d, f).startswith(cwd + os.sep)]
    expect(f"{label}: no thumbnail is written", not left, left)


leaves_cache_alone("--no-thumbnails", ["demo.tkz", os.path.join(work, "x.bmp"), "--no-thumbnails"], folder)
leaves_cache_alone("thumbnails = no", ["demo.tkz", os.path.join(work, "x.bmp")], folder, "thumbnails = no\n")
leaves_cache_alone("--fit", ["demo.tkz", os.path.join(work, "x.png"), "--fit", "64"], folder)
inside_cache = os.path.join(work, "inside-cache")
inside = os.path.join(inside_cache, "thumbnails", "normal", "cached")
shutil.copytree(demo, inside)
leaves_cache_alone("a map inside the cache", ["demo.tkz", os.path.join(work, "x.bmp")], inside, None, inside_cache)

# --thumbnails: every map under the folders, the extension in any case, a broken map told
# and counted; a second run skips the current ones, and a changed map is made again.
fill_cache = os.path.join(work, "fill-cache")
tree = os.path.join(work, "tree")
shutil.copytree(demo, tree)
shutil.copytree(demo, os.path.join(tree, "sub", "deeper"))
shutil.copyfile(os.path.join(demo, "demo.tkz"), os.path.join(tree, "sub", "deeper", "UPPER.TKZ"))
with open(os.path.join(tree, "broken.tkz"), "w") as f:
    f.write("not a map")
with open(os.path.join(tree, "notes.txt"), "w") as f:
    f.write("no map")
maps = [os.path.join(tree, "demo.tkz"), os.path.join(tree, "sub", "deeper", "demo.tkz"),
        os.path.join(tree, "sub", "deeper", "UPPER.TKZ")]


def fill(label, made, current):
    r = run([render, "--thumbnails", tree], work, fill_cache)
    line = r.stdout.strip().splitlines()[-1] if r.stdout.strip() else ""
    wanted = f"Thumbnails of 4 maps in {fill_cache}/thumbnails: {made} made, {current} current, 1 failed"
    expect(f"{label}: the last line counts the maps", line.startswith(wanted), line)
    expect(f"{label}: the broken map is named on standard error",
           os.path.join(tree, "broken.tkz") + ": " in r.stderr, r.stderr)
    expect(f"{label}: status 1 for the broken map", r.returncode == 1, r.returncode)
    for m in maps:
        expect(f"{label}: GLib finds {os.path.relpath(m, tree)}'s thumbnail current",
               glib_thumbnail(m, fill_cache)[1] == "TRUE", glib_thumbnail(m, fill_cache))


fill("first run", 3, 0)
fill("second run", 0, 3)
stat = os.stat(maps[2])
os.utime(maps[2], (stat.st_atime, stat.st_mtime + 7))
fill("after one map changed", 1, 2)

# Where the cache is: XDG_CACHE_HOME only when it is an absolute path, else ~/.cache; with
# neither, no thumbnails, and --thumbnails says why.
home = os.path.join(work, "home")
os.makedirs(home)
plain = {k: v for k, v in os.environ.items() if k not in ("XDG_CACHE_HOME", "HOME")}
r = run([render, "demo.tkz", os.path.join(work, "h.bmp"), "--quiet"], folder, None,
        {**plain, "XDG_CACHE_HOME": "relative/cache", "HOME": home})
expect("a relative XDG_CACHE_HOME is passed over for ~/.cache",
       r.returncode == 0 and all(os.path.exists(p) for p in thumbnails(os.path.join(home, ".cache"), glib_uri(map_path)))
       and not os.path.exists(os.path.join(folder, "relative")), r.stderr)
r = run([render, "demo.tkz", os.path.join(work, "h.bmp")], folder, None, plain)
expect("without XDG_CACHE_HOME and HOME a render writes its picture and no thumbnail",
       r.returncode == 0 and r.stderr == "", r.stderr)
r = run([render, "--thumbnails", tree], work, None, plain)
expect("without XDG_CACHE_HOME and HOME --thumbnails says there is no cache",
       r.returncode == 1 and "No thumbnail cache" in r.stderr, (r.returncode, r.stderr))

# Mistakes in the command line are usage errors.
for args in (["--thumbnails", tree, "--fit", "64"], ["demo.tkz", "--thumbnails", tree], ["--thumbnails"]):
    r = run([render] + args, folder, fill_cache)
    expect(f"{' '.join(a if a != tree else 'DIR' for a in args)} is a usage error", r.returncode == 2,
           (r.returncode, r.stderr))
r = run([render, "--thumbnails", os.path.join(work, "no-such-folder")], work, fill_cache)
expect("a missing folder fails with its name", r.returncode == 1 and "no-such-folder" in r.stderr, r.stderr)

print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
