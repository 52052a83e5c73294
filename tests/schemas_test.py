#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The JSON Schemas against real files: every example, the analysed output of every example
topology on every device row, and the analysed files the unit tests make the library write;
the analysed schema refuses a missing key, an extra key, an empty list and a wrong type.

    schemas_test.py SCHEMAS EXAMPLES CORVEL_TOOL [UNIT_TEST_BINARY]
"""

import copy
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

from jsonschema import Draft202012Validator

# One product and subtype for every row of the device table.
DEVICES = [(14, 0), (21, 0), (22, 0), (19, 1), (19, 0), (20, 0), (23, 0), (23, 1), (24, 0),
           (24, 1), (26, 0), (27, 0), (50, 2), (50, 0), (51, 0), (54, 0), (52, 0), (53, 0)]
# The randomised tests take seconds and write no analysed files worth more than the rest.
# Left out of the collecting run: randomised tests that take long, and the reference tests,
# whose example outputs the compiles below validate already and whose generated designs of
# thousands of modules would take the validator minutes.
SLOW_TESTS = ("ResortModules.RandomGraphs*:UpstreamTableSharing.MatchesPlainSets*:"
              "EveryDeviceRow/Reference.*:ReferenceHashes.*")

failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what, file=sys.stderr)


def check(validator, document, name):
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    for e in errors[:3]:
        fail("%s: %s at /%s" % (name, e.message[:200], "/".join(map(str, e.absolute_path))))
    return not errors


def key_order(schema, node, keys, name, path="#"):
    """The keys of every written object in the order the schema lists them."""
    defs = schema["$defs"]

    def resolve(s):
        while "$ref" in s:
            s = defs[s["$ref"].split("/")[-1]]
        if "allOf" in s:
            return resolve(s["allOf"][0])
        return s

    s = resolve(node)
    if s.get("type") == "object":
        props = list(s["properties"])
        if [k for k, _ in keys] != props:
            fail("%s: keys at %s are %s, not %s" % (name, path, [k for k, _ in keys], props))
            return
        for k, v in keys:
            key_order(schema, s["properties"][k], v, name, path + "/" + k)
    elif isinstance(keys, list):
        for option in s.get("oneOf", [s]):
            if option.get("type") == "array":
                items = option.get("prefixItems", []) + [option.get("items", {})]
                for i, element in enumerate(keys):
                    key_order(schema, items[min(i, len(items) - 1)], element, name, "%s/%d" % (path, i))


def pairs(text):
    """The document with every object as a list of (key, value) pairs, in written order."""
    return json.loads(text, object_pairs_hook=lambda kv: [(k, v) for k, v in kv]) if text else None


def analysed_by_library(text):
    """Whether a file a unit test left is an analysed file the library wrote, rather than a
    fixture the test wrote itself: the library's one-line form, and the twelve buffer counts
    the analysis always leaves in the first topology."""
    if not text.startswith('{"contents":{"ipaddr":'):
        return False
    try:
        document = json.loads(text)
    except ValueError:
        return False
    if text != json.dumps(document, separators=(",", ":"), ensure_ascii=False):
        return False
    topologies = document["contents"].get("list_topo")
    if topologies is None:
        return True
    first = topologies[0] if isinstance(topologies, list) and topologies else None
    return isinstance(first, dict) and isinstance(first.get("buffer_num"), list) and len(first["buffer_num"]) == 12


def main():
    schemas, examples = Path(sys.argv[1]), Path(sys.argv[2]).resolve()
    tool = str(Path(sys.argv[3]).resolve())
    unit_tests = str(Path(sys.argv[4]).resolve()) if len(sys.argv) > 4 else None
    validators = {}
    for f in sorted(schemas.glob("*.schema.json")):
        schema = json.loads(f.read_text())
        Draft202012Validator.check_schema(schema)
        validators[f.name.split(".")[0]] = Draft202012Validator(schema)
    analysed = validators["analysed"]

    kinds = {"catalogue.json": "catalogue", "modules.json": "module-list"}
    topologies = []
    for f in sorted(examples.glob("*.json")):
        kind = kinds.get(f.name, "topology")
        check(validators[kind], json.loads(f.read_text()), f.name)
        if kind == "topology":
            topologies.append(f)

    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        # Version 1: product 20 writes it back without analysing it.
        version1 = json.loads((examples / "two_dsp.json").read_text())
        version1["contents"]["version"] = 1
        (work / "version1.json").write_text(json.dumps(version1))
        for topology in topologies + [work / "version1.json"]:
            for product, subtype in DEVICES:
                name = "%s on %d/%d" % (topology.name, product, subtype)
                out = work / ("%s-%d-%d.json" % (topology.stem, product, subtype))
                run = subprocess.run(
                    [tool, "compile", "-q", "-p", str(product), "-s", str(subtype), "-r",
                     str(examples / "catalogue.json"), "-C", str(work), "-o", str(out), str(topology)],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                # 1: does not fit, 65: the library reported an error (a loop on product 20);
                # both still write the analysed file, which is what is checked here.
                if run.returncode not in (0, 1, 65) or not out.is_file():
                    fail("%s: compile failed (%d): %s" % (name, run.returncode, run.stderr[:300]))
                    continue
                text = out.read_text()
                document = json.loads(text)
                if check(analysed, document, name):
                    # One line without white space, in the library's key order.
                    if text != json.dumps(document, separators=(",", ":"), ensure_ascii=False):
                        fail("%s: not written as one line without white space" % name)
                    key_order(analysed.schema, analysed.schema, pairs(text), name)

        if unit_tests:
            kept = work / "kept"
            kept.mkdir()
            env = dict(os.environ, CORVEL_TEST_KEEP_OUTPUTS=str(kept))
            run = subprocess.run([unit_tests, "--gtest_brief=1", "--gtest_filter=-" + SLOW_TESTS],
                                 cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True)
            if run.returncode != 0:
                fail("unit tests failed:\n" + run.stdout[-2000:])
            written = 0
            for f in sorted(kept.iterdir()):
                text = f.read_bytes().decode("utf-8", "replace")
                if not analysed_by_library(text):
                    continue
                written += 1
                check(analysed, json.loads(text), "unit-test output " + f.name)
            print("schemas: %d analysed files of the unit tests checked" % written)
            if written == 0:
                fail("the unit tests left no analysed file to validate")

    # The analysed schema is strict: each change below must be refused.
    with tempfile.TemporaryDirectory() as work:
        out = Path(work) / "a.json"
        subprocess.run([tool, "compile", "-q", "-p", "14", "-r", str(examples / "catalogue.json"),
                        "-C", work, "-o", str(out), str(examples / "two_dsp.json")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base = json.loads(out.read_text())

    def module(d):
        return d["contents"]["list_topo"][0]["list_module"][0]

    changes = [
        ("a missing key", lambda d: module(d).pop("token")),
        ("an extra key", lambda d: module(d).update(colour="red")),
        ("a string for an integer", lambda d: module(d).update(nid="5")),
        ("an empty list instead of null", lambda d: d["contents"]["list_topo"][0].update(list_route=[])),
        ("eleven buffer counts", lambda d: d["contents"]["list_topo"][0]["buffer_num"].pop()),
        ("an integer beyond 32 bits", lambda d: module(d).update(tag_id=2**31)),
    ]
    if not analysed.is_valid(base):
        fail("the unchanged analysed file is refused")
    for what, change in changes:
        d = copy.deepcopy(base)
        change(d)
        if analysed.is_valid(d):
            fail("the analysed schema accepts %s" % what)

    if failures:
        sys.exit(1)
    print("schemas: all files valid")


if __name__ == "__main__":
    main()
