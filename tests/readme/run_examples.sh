#!/bin/bash
# run_examples.sh README BUILD_DIR: runs every ```sh block of the README, in order, from a
# fresh folder laid out as the top of the clone (its build/ is BUILD_DIR), then checks
# that the files and messages the README promises are what the programs give.
# ```shell blocks open a window or a browser and are left out; ```text blocks are output.
set -euo pipefail
readme=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# build/ as the README knows it, its programs and demo linked, so that what the examples
# write there stays in this folder.
mkdir -p "$work/build/demo"
for program in tarnmap tarnmap-render tarnmap-convert; do
    ln -s "$build/$program" "$work/build/$program"
done
for part in demo.tkz gfx tarnmap.ini; do
    ln -s "$build/demo/$part" "$work/build/demo/$part"
done
cd "$work"

fail() {
    echo "README: $*" >&2
    exit 1
}

# Each block to a file of its own, its list indentation removed.
mkdir blocks
awk -v dir=blocks '
    /^ *```sh *$/ { on = 1; n++; file = sprintf("%s/%02d.sh", dir, n); indent = index($0, "`") - 1; next }
    /^ *```/ { on = 0; next }
    on { print substr($0, indent + 1) > file }
' "$readme"
ls blocks/*.sh > /dev/null 2>&1 || fail "no sh examples found"

for block in blocks/*.sh; do
    if ! output=$(bash -euo pipefail "$block" 2>&1); then
        echo "README example failed:" >&2
        cat "$block" >&2
        echo "its output:" >&2
        echo "$output" >&2
        exit 1
    fi
    # A comment that shows what --version prints first ("# tarnmap 0.1.0") must be what
    # it prints; such a line ends its block, and the licence line follows the version.
    shown=$(sed -n 's/.*--version *# *//p' "$block")
    if [ -n "$shown" ] && [ "$(tail -n 2 <<< "$output" | head -n 1)" != "$shown" ]; then
        fail "$(cat "$block") printed '$(tail -n 2 <<< "$output" | head -n 1)', not '$shown'"
    fi
done

size_of() { identify -format '%w x %h' "$1"; }
# The share of pixels that are not black, 0 to 1.
lit_share() { convert "$1" -fill white +opaque black -colorspace gray -format '%[fx:mean]' info:; }

cd out
[ "$(size_of world.png)" = "3840 x 2048" ] || fail "world.png is $(size_of world.png)"
[ "$(size_of village.bmp)" = "1024 x 768" ] || fail "village.bmp is $(size_of village.bmp)"
# The region example must show the village, not the black around the map.
awk -v s="$(lit_share village.bmp)" 'BEGIN { exit !(s > 0.95) }' || fail "village.bmp is mostly black"
awk -v s="$(lit_share ground.png)" 'BEGIN { exit !(s > 0.95) }' || fail "ground.png is mostly black"
[ "$(size_of thumb.png)" = "480 x 256" ] || fail "thumb.png is $(size_of thumb.png)"
[ "$(size_of small.jpg)" = "640 x 341" ] || fail "small.jpg is $(size_of small.jpg)"
[ -s sheet.png ] || fail "no sheet.png"
[ -f demo-page/index.html ] && [ -f demo-page/cells.bin ] || fail "no page in demo-page/"
for f in edit/demo.tmx edit/demo-tiles/gfx003.tsx edit/all.tmx ../build/demo/edited.tkz; do
    [ -s "$f" ] || fail "no $f"
done
# There and back again: the same picture.
[ "$(compare -metric AE world.png edited.png null: 2>&1)" = "0" ] || fail "edited.png differs from world.png"
cd ..
# Every output went into out/: nothing else appeared in the top folder.
extra=$(ls -A | grep -v -x -e build -e blocks -e out || true)
[ -z "$extra" ] || fail "the examples left files outside out/: $extra"

# The messages the README quotes.
expect_message() {
    local want=$1 status=$2
    shift 2
    local got code=0
    got=$("$@" 2>&1 >/dev/null) || code=$?
    [ "$code" = "$status" ] || fail "$* exited $code, not $status: $got"
    [[ "$got" == "$want"* ]] || fail "$* said '$got', not '$want'"
}
not_a_map=$(awk '/^```text$/ { on = 1; next } /^```/ { on = 0 } on && /Not an TKZ/ { print; getline; print }' "$readme")
[ -n "$not_a_map" ] || fail "no Not an TKZ example"
expect_message "$not_a_map" 1 build/tarnmap-render out/edit/demo.tmx out/out.png
expect_message "unknown option --layer; did you mean --layers?
Run with --help for more information." 2 build/tarnmap-render build/demo/demo.tkz out/out.png --layer 0-3

# The ini example is accepted, and the out-of-range one refused as quoted.
mkdir ini && cd ini
awk '/^```ini$/ { on = 1; next } /^```/ { on = 0 } on' "$readme" > tarnmap.ini
[ -s tarnmap.ini ] || fail "no ini example"
../build/tarnmap-render ../build/demo/demo.tkz ok.bmp --quiet || fail "the ini example is refused"
printf '[tarnmap]\nwidth = 0\n' > tarnmap.ini
quoted=$(grep -o '"Setting width = 0 in tarnmap.ini[^"]*"' "$readme" | tr -d '"')
expect_message "$quoted" 1 ../build/tarnmap-render ../build/demo/demo.tkz out.png
echo "every README example ran as written"
