#!/usr/bin/env python3
"""Shadings, meshes and merged image masks of the sample files beside
independent readings.

mesh: every triangle mesh (ShadingType 4) of GeoTopo as "pdfbench mesh all"
reads it, beside a decoding of its stream (qpdf --json, decoded data) done
here: flags exact, coordinates within 0.01, colours within 0.002 (functions
of types 2 and 3 evaluated here).
shadings: every axial and radial shading "pdfbench shadings FILE all" lists,
its middle colour beside its functions evaluated here at the middle of its
domain (0.002).
masks: "pdfbench image FILE OBJ OUT --with-mask" on the images with a soft
mask of base64image.pdf, google-doc-document.pdf and GeoTopo page 24: the
colour bytes equal what pdfimages writes for the image, the extra channel
its soft mask (exact for Flate, within 2 for DCT, per byte).

Prints the counts compared and agreeing; exits 1 on any disagreement.

usage: shading_agree.py PDFBENCH CORPUS_DIR"""
import base64
import json
import os
import subprocess
import sys
import tempfile

from pnm import read_pnm

GEOTOPO = "GeoTopo-komprimiert.pdf"
MASK_FILES = [("base64image.pdf", None), ("google-doc-document.pdf", None), (GEOTOPO, 24)]


def qpdf_objects(path):
    text = subprocess.run(["qpdf", "--json=2", "--json-stream-data=inline",
                           "--decode-level=all", path],
                          capture_output=True, text=True, check=True).stdout
    objects = {}
    for block in json.loads(text)["qpdf"]:
        for key, value in block.items():
            if key.startswith("obj:"):
                objects[key[4:]] = value
    return objects


class Doc:
    def __init__(self, path):
        self.objects = qpdf_objects(path)

    def resolve(self, v):
        n = 0
        while isinstance(v, str) and v.endswith(" R") and n < 32:
            o = self.objects.get(v, {})
            v = o.get("value", o.get("stream", {}).get("dict"))
            n += 1
        return v

    def stream(self, ref):
        return self.objects.get(ref, {}).get("stream")


def num(v):
    return float(v)


def eval_function(doc, f, t):
    f = doc.resolve(f)
    if isinstance(f, list):
        out = []
        for g in f:
            out += eval_function(doc, g, t)
        return out
    if isinstance(f, dict) and "/FunctionType" not in f and "dict" in f:
        f = f["dict"]
    kind = int(f["/FunctionType"])
    domain = [num(x) for x in doc.resolve(f.get("/Domain", [0, 1]))]
    t = min(max(t, domain[0]), domain[1])
    if kind == 2:
        c0 = [num(x) for x in doc.resolve(f.get("/C0", [0]))]
        c1 = [num(x) for x in doc.resolve(f.get("/C1", [1]))]
        n = num(f["/N"])
        return [a + (t ** n) * (b - a) for a, b in zip(c0, c1)]
    if kind == 3:
        fns = doc.resolve(f["/Functions"])
        bounds = [num(x) for x in doc.resolve(f.get("/Bounds", []))]
        encode = [num(x) for x in doc.resolve(f["/Encode"])]
        k = 0
        while k < len(bounds) and t >= bounds[k]:
            k += 1
        lo = domain[0] if k == 0 else bounds[k - 1]
        hi = domain[1] if k == len(bounds) else bounds[k]
        e0, e1 = encode[2 * k], encode[2 * k + 1]
        u = e0 if hi == lo else e0 + (t - lo) * (e1 - e0) / (hi - lo)
        return eval_function(doc, fns[k], u)
    raise ValueError("function type %d" % kind)


def components(doc, cs):
    cs = doc.resolve(cs)
    name = cs if isinstance(cs, str) else doc.resolve(cs[0])
    if name in ("/DeviceGray", "/CalGray", "/Separation", "/Indexed"):
        return 1
    if name in ("/DeviceRGB", "/CalRGB", "/Lab"):
        return 3
    if name == "/DeviceCMYK":
        return 4
    if name == "/ICCBased":
        return int(doc.resolve(doc.stream(cs[1])["dict"])["/N"])
    if name == "/DeviceN":
        return len(doc.resolve(cs[1]))
    raise ValueError(name)


def decode_mesh(doc, ref):
    s = doc.stream(ref)
    d = s["dict"]
    data = base64.b64decode(s["data"])
    bc, bk, bf = (int(d["/BitsPerCoordinate"]), int(d["/BitsPerComponent"]),
                  int(d["/BitsPerFlag"]))
    dec = [num(x) for x in doc.resolve(d["/Decode"])]
    fn = d.get("/Function")
    n = 1 if fn is not None else components(doc, d["/ColorSpace"])
    out, pos = [], 0
    bits_total = len(data) * 8
    while True:
        bit = pos * 8

        def take(width):
            nonlocal bit
            v = 0
            for _ in range(width):
                v = (v << 1) | ((data[bit // 8] >> (7 - bit % 8)) & 1)
                bit += 1
            return v

        if bit + bf > bits_total:
            break
        flag = take(bf)
        x = dec[0] + take(bc) * (dec[1] - dec[0]) / ((1 << bc) - 1)
        y = dec[2] + take(bc) * (dec[3] - dec[2]) / ((1 << bc) - 1)
        vals = [dec[4 + 2 * i] + take(bk) * (dec[5 + 2 * i] - dec[4 + 2 * i]) / ((1 << bk) - 1)
                for i in range(n)]
        colour = eval_function(doc, fn, vals[0]) if fn is not None else vals
        out.append((flag, x, y, colour))
        pos = (bit + 7) // 8
    return out


def check_meshes(pdfbench, corpus):
    path = os.path.join(corpus, GEOTOPO)
    doc = Doc(path)
    ours = subprocess.run([pdfbench, "mesh", path, "all"], capture_output=True, text=True).stdout
    meshes, current = {}, None
    for line in ours.splitlines():
        if line.startswith("mesh "):
            parts = line.split()
            current = parts[1]
            meshes[current] = [] if parts[2].startswith("vertices=") else None
            if meshes[current] is None:
                print("mesh %s: %s" % (current, line))
        elif current and meshes[current] is not None:
            f = line.split()
            meshes[current].append((int(f[0]), float(f[1]), float(f[2]), [float(c) for c in f[3:]]))
    refs = [k for k, v in doc.objects.items()
            if "stream" in v and doc.resolve(v["stream"]["dict"].get("/ShadingType")) == 4]
    agree = 0
    for ref in refs:
        number = ref.split()[0]
        theirs = decode_mesh(doc, ref)
        mine = meshes.get(number)
        ok = mine is not None and len(mine) == len(theirs)
        if ok:
            for (f1, x1, y1, c1), (f2, x2, y2, c2) in zip(mine, theirs):
                if f1 != f2 or abs(x1 - x2) > 0.01 or abs(y1 - y2) > 0.01 or len(c1) != len(c2) or \
                        any(abs(a - b) > 0.002 for a, b in zip(c1, c2)):
                    ok = False
                    break
        if ok:
            agree += 1
        else:
            print("mesh %s differs (%s vertices here, %d independently)" %
                  (number, len(mine) if mine is not None else "no", len(theirs)))
    print("meshes: %d of %d agree" % (agree, len(refs)))
    return agree == len(refs) and refs


def check_shadings(pdfbench, corpus):
    path = os.path.join(corpus, GEOTOPO)
    doc = Doc(path)
    ours = subprocess.run([pdfbench, "shadings", path, "all"], capture_output=True, text=True).stdout
    # The shadings of the file (direct ones inside patterns too), their
    # functions evaluated here at the middle of the domain.
    shadings = []

    def collect(v, depth):
        if depth > 8:
            return
        if isinstance(v, dict):
            if doc.resolve(v.get("/ShadingType")) in (2, 3):
                domain = [num(x) for x in doc.resolve(v.get("/Domain", [0, 1]))]
                shadings.append((int(doc.resolve(v["/ShadingType"])), domain,
                                 eval_function(doc, v["/Function"], (domain[0] + domain[1]) / 2)))
                return
            for x in v.values():
                collect(x, depth + 1)
        elif isinstance(v, list):
            for x in v:
                collect(x, depth + 1)

    for v in doc.objects.values():
        collect(v.get("value") if "value" in v else v.get("stream", {}).get("dict"), 0)
    compared = agree = 0
    kinds = set()
    for line in ours.splitlines():
        if " mid=[" not in line:
            continue
        kind = int(line.split()[3])
        domain = [float(x) for x in line.split("domain=[")[1].split("]")[0].split()]
        mid = [float(x) for x in line.split("mid=[")[1].split("]")[0].split()]
        compared += 1
        match = any(k == kind and all(abs(a - b) < 0.01 for a, b in zip(dm, domain)) and
                    len(c) >= len(mid) and all(abs(a - b) <= 0.002 for a, b in zip(mid, c))
                    for k, dm, c in shadings)
        if match:
            agree += 1
            kinds.add(kind)
        else:
            print("shading differs: " + line)
    print("shadings: %d of %d mid colours agree (types %s)" %
          (agree, compared, " ".join(str(k) for k in sorted(kinds))))
    return compared == agree and kinds >= {2, 3}


def check_masks(pdfbench, corpus):
    compared = agree = 0
    for name, page in MASK_FILES:
        path = os.path.join(corpus, name)
        rng = ["-f", str(page), "-l", str(page)] if page else []
        listing = subprocess.run(["pdfimages", "-list"] + rng + [path], capture_output=True,
                                 text=True).stdout.splitlines()[2:]
        rows = [l.split() for l in listing]
        with tempfile.TemporaryDirectory() as work:
            subprocess.run(["pdfimages"] + rng + [path, os.path.join(work, "img")], check=True)
            written = sorted(f for f in os.listdir(work) if f.startswith("img-"))
            for i, row in enumerate(rows):
                if row[2] != "image" or i + 1 >= len(rows) or rows[i + 1][2] != "smask":
                    continue
                obj, enc = row[10], row[8]
                colour, gray = written[i], written[i + 1]
                w, h, _, rgb = read_pnm(os.path.join(work, colour))
                mw, mh, _, alpha = read_pnm(os.path.join(work, gray))
                out = os.path.join(work, "merged.raw")
                r = subprocess.run([pdfbench, "image", path, obj, out, "--with-mask"],
                                   capture_output=True, text=True)
                compared += 1
                fields = r.stdout.split()
                if r.returncode != 0 or len(fields) != 3:
                    print("%s object %s: %s" % (name, obj, r.stdout.strip()))
                    continue
                comps = int(fields[2])
                with open(out, "rb") as f:
                    merged = f.read()
                colours = comps - 1
                per = len(rgb) // (w * h)
                aper = len(alpha) // (mw * mh)  # pdfimages may write gray as RGB
                tolerance = 2 if enc == "jpeg" else 0
                worst = 0
                for p in range(w * h):
                    for c in range(colours):
                        want = rgb[p * per + (c if per == colours else 0)]
                        worst = max(worst, abs(merged[p * comps + c] - want))
                    worst = max(worst, abs(merged[p * comps + colours] - alpha[p * aper]))
                if worst <= tolerance and len(merged) == w * h * comps:
                    agree += 1
                else:
                    print("%s object %s: differs by up to %d" % (name, obj, worst))
                print("%s object %s: %dx%d, %d components, largest difference %d" %
                      (name, obj, w, h, comps, worst))
    print("masks: %d of %d merged images agree" % (agree, compared))
    return compared > 0 and agree == compared


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    pdfbench, corpus = sys.argv[1], sys.argv[2]
    ok = bool(check_meshes(pdfbench, corpus))
    ok = check_shadings(pdfbench, corpus) and ok
    ok = check_masks(pdfbench, corpus) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
