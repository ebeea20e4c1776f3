#!/usr/bin/env python3
"""Edits a TMX file the way Tiled saves a user's changes, for the import tests.

edit_tmx.py IN OUT [operations...], applied in the order given:
  --encoding csv|base64|zlib|gzip   store every tile layer so (Tiled's layer formats)
  --paint LAYER X Y LIBRARY ID      put tile ID of library LIBRARY's tileset in a cell
  --paint-gid LAYER X Y GID         put a raw gid in a cell
  --erase LAYER X Y                 empty a cell
  --move-object N DX DY             move the N-th tile object (file order, from 0) by cells
  --move-object-px N DU DV          move it by object units (a cell is 32 each way)
  --delete-object N                 remove the N-th tile object
  --add-tileset NAME FIRSTGID       add an image-collection tileset of one 64 x 32 tile
  --add-tile LIBRARY ID IMAGE       add tile ID with the PNG file IMAGE to library LIBRARY's
                                    tileset file, as Tiled's "Add Tiles" does
  --resize W H                      change the map's size (the layers keep their data)
  --replace OLD NEW                 replace text in the file as written (for broken files)
"""
import base64
import gzip
import os
import struct
import sys
import xml.etree.ElementTree as ET
import zlib


def layer_gids(layer):
    data = layer.find("data")
    enc = data.get("encoding")
    comp = data.get("compression")
    if enc == "csv":
        return [int(v) for v in data.text.replace("\n", "").split(",") if v.strip()]
    if enc == "base64":
        raw = base64.b64decode(data.text.strip())
        if comp == "zlib":
            raw = zlib.decompress(raw)
        elif comp == "gzip":
            raw = gzip.decompress(raw)
        return list(struct.unpack("<%dI" % (len(raw) // 4), raw))
    return [int(t.get("gid", "0")) for t in data.findall("tile")]


def set_layer_gids(layer, gids, encoding, width):
    data = layer.find("data")
    for child in list(data):
        data.remove(child)
    data.attrib.pop("compression", None)
    if encoding == "csv":
        data.set("encoding", "csv")
        rows = [",".join(str(g) for g in gids[i:i + width]) for i in range(0, len(gids), width)]
        data.text = "\n" + ",\n".join(rows) + "\n"
        return
    raw = struct.pack("<%dI" % len(gids), *gids)
    data.set("encoding", "base64")
    if encoding == "zlib":
        raw = zlib.compress(raw)
        data.set("compression", "zlib")
    elif encoding == "gzip":
        raw = gzip.compress(raw)
        data.set("compression", "gzip")
    data.text = "\n   " + base64.b64encode(raw).decode() + "\n  "


def layer_encoding(layer):
    data = layer.find("data")
    enc = data.get("encoding")
    if enc == "base64":
        return data.get("compression") or "base64"
    return "csv"


def main(argv):
    src, dst, ops = argv[1], argv[2], argv[3:]
    tree = ET.parse(src)
    root = tree.getroot()
    base = os.path.dirname(os.path.abspath(src))
    replacements = []

    def find_layer(name):
        for layer in root.iter("layer"):
            if layer.get("name") == name:
                return layer
        raise SystemExit("no layer " + name)

    def firstgid_of(library):
        for ts in root.findall("tileset"):
            source = ts.get("source", "")
            if source.endswith("gfx%03d.tsx" % library):
                return int(ts.get("firstgid"))
        raise SystemExit("no tileset for library %d" % library)

    def add_tile(library, tile_id, image):
        for ts in root.findall("tileset"):
            source = ts.get("source", "")
            if source.endswith("gfx%03d.tsx" % library):
                path = os.path.join(base, source)
                tsx = ET.parse(path)
                tileset = tsx.getroot()
                with open(image, "rb") as f:
                    width, height = struct.unpack(">II", f.read(24)[16:24])  # the PNG's IHDR
                tile = ET.SubElement(tileset, "tile", {"id": str(tile_id)})
                ET.SubElement(tile, "image", {"width": str(width), "height": str(height),
                                              "source": os.path.relpath(image, os.path.dirname(path))})
                tileset.set("tilecount", str(len(tileset.findall("tile"))))
                tsx.write(path, encoding="UTF-8", xml_declaration=True)
                return
        raise SystemExit("no tileset for library %d" % library)

    def objects():
        return [o for g in root.iter("objectgroup") for o in g.findall("object") if o.get("gid")]

    def put(layer_name, x, y, gid):
        layer = find_layer(layer_name)
        width = int(root.get("width"))
        gids = layer_gids(layer)
        gids[y * width + x] = gid
        set_layer_gids(layer, gids, layer_encoding(layer), width)

    i = 0
    while i < len(ops):
        op = ops[i]
        if op == "--encoding":
            for layer in root.iter("layer"):
                set_layer_gids(layer, layer_gids(layer), ops[i + 1], int(root.get("width")))
            i += 2
        elif op == "--paint":
            put(ops[i + 1], int(ops[i + 2]), int(ops[i + 3]), firstgid_of(int(ops[i + 4])) + int(ops[i + 5]))
            i += 6
        elif op == "--paint-gid":
            put(ops[i + 1], int(ops[i + 2]), int(ops[i + 3]), int(ops[i + 4]))
            i += 5
        elif op == "--erase":
            put(ops[i + 1], int(ops[i + 2]), int(ops[i + 3]), 0)
            i += 4
        elif op in ("--move-object", "--move-object-px"):
            o = objects()[int(ops[i + 1])]
            scale = 32 if op == "--move-object" else 1
            o.set("x", repr(float(o.get("x")) + scale * float(ops[i + 2])))
            o.set("y", repr(float(o.get("y")) + scale * float(ops[i + 3])))
            i += 4
        elif op == "--delete-object":
            o = objects()[int(ops[i + 1])]
            for g in root.iter("objectgroup"):
                if o in list(g):
                    g.remove(o)
            i += 2
        elif op == "--add-tileset":
            name, firstgid = ops[i + 1], ops[i + 2]
            ts = ET.Element("tileset", {"firstgid": firstgid, "name": name, "tilewidth": "64",
                                        "tileheight": "32", "tilecount": "1", "columns": "0"})
            tile = ET.SubElement(ts, "tile", {"id": "0"})
            ET.SubElement(tile, "image", {"width": "64", "height": "32", "source": name + ".png"})
            last = max(idx for idx, c in enumerate(list(root)) if c.tag == "tileset")
            root.insert(last + 1, ts)
            i += 3
        elif op == "--add-tile":
            add_tile(int(ops[i + 1]), int(ops[i + 2]), os.path.abspath(ops[i + 3]))
            i += 4
        elif op == "--resize":
            root.set("width", ops[i + 1])
            root.set("height", ops[i + 2])
            i += 3
        elif op == "--replace":
            replacements.append((ops[i + 1], ops[i + 2]))
            i += 3
        else:
            raise SystemExit("unknown operation " + op)

    text = ET.tostring(root, encoding="unicode")
    for old, new in replacements:
        text = text.replace(old, new)
    with open(dst, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n' + text + "\n")
    # Tileset paths are relative to the map: the edited copy must sit beside the original.
    if os.path.dirname(os.path.abspath(dst)) != base:
        raise SystemExit("write the edited map beside the original, so its tilesets are found")


if __name__ == "__main__":
    main(sys.argv)
