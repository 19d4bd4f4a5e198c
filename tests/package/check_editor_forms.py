#!/usr/bin/env python3
"""The Kdenlive and Shotcut forms of the effect against the frei0r module's own
parameter list, as MLT reads it (`melt -query filter=frei0r.qelvantrel`): every
parameter in each form, in the module's order, under the module's name, numbers
shown over the range the module maps its 0..1 onto, the module's default,
options as a drop-down of the module's labels; nothing the module lacks. Every
parameter has the same explanation in both (Kdenlive's comment, Shotcut's
tooltip); Shotcut's keyframes panel names the factor of each number whose own
range is not 0..1, with only the fields Shotcut 22.12 knows.

  check_editor_forms.py MELT MODULE_DIR PACKAGING_DIR [--extra-param NAME]

--extra-param adds a parameter to what melt reports, as a later module with
one more parameter would: the check must then fail.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import yaml

failures = []

# The fields of a keyframes Parameter in Shotcut 22.12 (QmlKeyframesParameter):
# a field it lacks (such as a scale) is a QML error that drops the filter.
SHOTCUT_22_12_PARAMETER_FIELDS = {"name", "property", "gangedProperties", "isCurve", "minimum",
                                  "maximum", "units", "isRectangle", "rangeType"}


def fail(text):
    failures.append(text)


def module_parameters(melt, module_dir):
    env = dict(os.environ, FREI0R_PATH=module_dir)
    out = subprocess.run([melt, "-query", "filter=frei0r.qelvantrel"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    text = out.stdout[out.stdout.index("---"):]
    query = yaml.safe_load(text.split("\n...")[0])
    params = []
    for p in query["parameters"]:
        d = {"name": str(p["title"]), "type": p["type"], "default": p["default"]}
        desc = p.get("description", "")
        if p["type"] == "float":
            m = re.search(r"0\.\.1 maps to (-?[\d.]+)\.\.(-?[\d.]+)", desc)
            if not m:
                fail(f"module: {d['name']}: no range in its explanation {desc!r}")
                continue
            d["min"], d["max"] = float(m.group(1)), float(m.group(2))
            d["default"] = float(p["default"])
        elif p["type"] == "string":
            body = desc.split(":", 1)[1].strip()
            body = re.sub(r" \([A-Z][a-z]+: .*\)$", "", body)  # Mask's note on Auto
            d["labels"] = [re.match(r"\d+ (.*)", x).group(1) for x in re.split(r", (?=\d+ )", body)]
            d["default"] = str(p["default"])
        else:
            fail(f"module: {d['name']}: type {p['type']} has no control in the forms")
        params.append(d)
    return params


def close(a, b):
    return abs(float(a) - float(b)) <= 1e-6 * max(1.0, abs(float(b)))


def check_kdenlive(params, path):
    root = ET.parse(path).getroot()
    if root.get("tag") != "frei0r.qelvantrel" or root.get("id") != "frei0r.qelvantrel":
        fail(f"kdenlive: tag/id are {root.get('tag')}/{root.get('id')}")
    form = root.findall("parameter")
    names = [e.get("name") for e in form]
    if names != [p["name"] for p in params]:
        fail(f"kdenlive: parameters {names}, the module has {[p['name'] for p in params]}")
    by_name = {e.get("name"): e for e in form}
    for p in params:
        e = by_name.get(p["name"])
        if e is None:
            continue
        where = f"kdenlive: {p['name']}"
        if e.findtext("name") in (None, ""):
            fail(f"{where}: no display name")
        if (e.findtext("comment") or "").strip() == "":
            fail(f"{where}: no comment")
        p["comment"] = (e.findtext("comment") or "").strip()
        p["suffix"] = e.get("suffix", "")
        # Kdenlive writes the suffix right after the number: "120 BPM", not "120BPM".
        if p["suffix"][:1].isalpha():
            fail(f"{where}: suffix {p['suffix']!r} would be written against the number")
        if p["type"] == "float":
            # Kdenlive shows value * factor between min and max.
            if e.get("type") != "animated":
                fail(f"{where}: type {e.get('type')}, not animated (keyframable)")
            factor = float(e.get("factor", "1"))
            if not close(e.get("min"), p["min"]) or not close(e.get("max"), p["max"]):
                fail(f"{where}: shown {e.get('min')}..{e.get('max')}, the module maps onto {p['min']:g}..{p['max']:g}")
            if not close(factor, p["max"] - p["min"]) or p["min"] != 0:
                fail(f"{where}: factor {factor} does not map 0..1 onto {p['min']:g}..{p['max']:g}")
            if not close(e.get("default"), p["default"]):
                fail(f"{where}: default {e.get('default')}, the module's is {p['default']:g}")
        else:
            if e.get("type") != "list":
                fail(f"{where}: type {e.get('type')}, not a list")
            values = e.get("paramlist", "").split(";")
            shown = (e.findtext("paramlistdisplay") or "").split(",")
            if values != p["labels"]:
                fail(f"{where}: values {values}, the module's labels are {p['labels']}")
            if len(shown) != len(values):
                fail(f"{where}: {len(shown)} labels shown for {len(values)} values")
            if e.get("default") != p["default"]:
                fail(f"{where}: default {e.get('default')!r}, the module's is {p['default']!r}")


def qml_value(text):
    text = text.strip()
    if text.startswith("'"):
        return text.strip("'")
    return float(text)


def check_shotcut(params, folder):
    ui = open(os.path.join(folder, "ui.qml"), encoding="utf-8").read()
    meta = open(os.path.join(folder, "meta.qml"), encoding="utf-8").read()
    if "mlt_service: 'frei0r.qelvantrel'" not in meta:
        fail("shotcut: meta.qml does not name mlt_service frei0r.qelvantrel")
    rows = re.findall(r"^\s*\{ property: '([^']+)'(.*)\},?$", ui, re.M)
    if [r[0] for r in rows] != [p["name"] for p in params]:
        fail(f"shotcut: ui.qml controls {[r[0] for r in rows]}, the module has {[p['name'] for p in params]}")
    fields = {}
    for name, rest in rows:
        f = dict(re.findall(r"(\w+): (\[[^\]]*\]|'[^']*'|-?[\d.]+)", rest))
        f["hasLabel"] = re.search(r"label: qsTr\('[^']+'\)", rest) is not None
        tip = re.search(r'tip: qsTr\("([^"]*)"\)', rest)
        f["tip"] = tip.group(1) if tip else None
        fields[name] = f
    for p in params:
        f = fields.get(p["name"])
        if f is None:
            continue
        where = f"shotcut: {p['name']}"
        if not f["hasLabel"]:
            fail(f"{where}: no label")
        if f["tip"] != p.get("comment"):
            fail(f"{where}: tooltip {f['tip']!r}, Kdenlive's comment is {p.get('comment')!r}")
        if p["type"] == "float":
            if "options" in f:
                fail(f"{where}: a drop-down for a number")
                continue
            if not close(f.get("minimum", "nan"), p["min"]) or not close(f.get("maximum", "nan"), p["max"]):
                fail(f"{where}: shown {f.get('minimum')}..{f.get('maximum')}, the module maps onto {p['min']:g}..{p['max']:g}")
            if not close(f.get("value", "nan"), p["default"]):
                fail(f"{where}: default {f.get('value')}, the module's is {p['default']:g}")
        else:
            labels = re.findall(r"'([^']*)'", f.get("options", ""))
            if labels != p["labels"]:
                fail(f"{where}: options {labels}, the module's labels are {p['labels']}")
            if qml_value(f.get("value", "''")) != p["default"]:
                fail(f"{where}: default {f.get('value')}, the module's is {p['default']!r}")
    if not re.search(r"^\s*type: Metadata\.Filter$", meta, re.M) or not re.search(r"^\s*isAudio: false$", meta, re.M):
        fail("shotcut: meta.qml does not file the effect among the video filters")
    # The keyframes panel: every number, in MLT's 0..1, with the factor to its
    # own range as the unit shown after the value.
    numbers = [p for p in params if p["type"] == "float"]
    blocks = re.findall(r"Parameter \{([^}]*)\}", meta)
    keyed = [dict(re.findall(r"^\s*(\w+): (.*?)\s*$", b, re.M)) for b in blocks]
    if [k.get("property") for k in keyed] != [f"'{p['name']}'" for p in numbers]:
        fail(f"shotcut: meta.qml keyframes {[k.get('property') for k in keyed]}, the module's numbers are {[p['name'] for p in numbers]}")
    for k, p in zip(keyed, numbers):
        where = f"shotcut: keyframes of {p['name']}"
        unknown = set(k) - SHOTCUT_22_12_PARAMETER_FIELDS
        if unknown:
            fail(f"{where}: {sorted(unknown)} unknown to Shotcut 22.12 (the filter would not load)")
        if k.get("minimum") != "0" or k.get("maximum") != "1":
            fail(f"{where}: range {k.get('minimum')}..{k.get('maximum')}, MLT stores 0..1")
        factor = p["max"] - p["min"]
        want = "" if (p["min"], p["max"]) == (0.0, 1.0) else f" × {factor:g}{p.get('suffix', '')}"
        if k.get("units", "''").strip("'") != want:
            fail(f"{where}: units {k.get('units')}, not {want!r}")
    simple = re.search(r"simpleProperties: \[([^\]]*)\]", meta)
    if not simple or re.findall(r"'([^']+)'", simple.group(1)) != [p["name"] for p in numbers]:
        fail("shotcut: meta.qml simpleProperties are not the module's numbers")


def main():
    args = sys.argv[1:]
    extra = None
    if "--extra-param" in args:
        i = args.index("--extra-param")
        extra = args[i + 1]
        del args[i:i + 2]
    melt, module_dir, packaging = args
    params = module_parameters(melt, module_dir)
    if len(params) < 2:
        fail(f"module: only {len(params)} parameters read from melt")
    if extra:
        params.insert(len(params) - 2, {"name": extra, "type": "float", "min": 0.0, "max": 1.0, "default": 0.5})
    check_kdenlive(params, os.path.join(packaging, "kdenlive", "frei0r_qelvantrel.xml"))
    check_shotcut(params, os.path.join(packaging, "shotcut", "qelvantrel"))
    for f in failures:
        print("FAILED:", f)
    if failures:
        return 1
    print(f"OK: {len(params)} parameters in the Kdenlive and Shotcut forms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
