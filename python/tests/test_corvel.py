# SPDX-License-Identifier: MIT
"""The Python module on the bundled examples, against the real library and real files."""

import json
import os
import struct
import threading
import zlib
from pathlib import Path

import pytest

import corvel

EXAMPLES = Path(os.environ.get("CORVEL_EXAMPLES", Path(__file__).resolve().parents[2] / "examples"))
CATALOGUE = EXAMPLES / "catalogue.json"

# example, product, subtype, DSPs whose load the resource pass logs
CASES = [
    ("two_dsp.json", 14, 0, 2),
    ("three_dsp.json", 23, 0, 3),
    ("three_dsp.json", 24, 1, 3),
    ("echo_canceller.json", 20, 0, 0),  # this device's resource pass logs no loads
    ("echo_reference.json", 27, 0, 2),
]


@pytest.mark.parametrize("example,product,subtype,dsps", CASES)
def test_compile_examples(tmp_path, example, product, subtype, dsps):
    before = os.getcwd()
    result = corvel.compile(product, EXAMPLES / example, CATALOGUE, tmp_path / "out.json",
                            subtype=subtype, workdir=tmp_path)
    assert os.getcwd() == before
    assert result.returncode == 0 and result.ok, result.errors
    assert sorted(result.loads) == list(range(dsps))
    assert all(0 < load <= 82.0 for load in result.loads.values())

    # The document is the analysed file, and the image holds its first topology's modules
    # in the same order.
    assert result.document == json.loads((tmp_path / "out.json").read_text())
    modules = result.document["contents"]["list_topo"][0]["list_module"]
    image = corvel.read_image(result.image)
    assert [r.nid for r in image.records] == [m["nid"] for m in modules]
    assert [r.dsp for r in image.records] == [m["dsp_index"] for m in modules]
    assert image.buffers == result.document["contents"]["list_topo"][0]["buffer_num"]
    assert image.module_count == len(modules) and image.version == 1

    # The callback gets every line of dsplog.txt but the product and build-date lines.
    logged = (tmp_path / "dsplog.txt").read_text()
    lines = logged.splitlines(keepends=True)
    assert lines[0] == "product type %d subtype %d.\n" % (product, subtype)
    assert lines[1].startswith("DLL Build Date:")
    assert "".join(lines[2:]) == "".join(r.text for r in result.log)


def test_failures_are_results(tmp_path):
    unknown = corvel.compile(15, EXAMPLES / "two_dsp.json", CATALOGUE, tmp_path / "o.json",
                             workdir=tmp_path)
    assert unknown.returncode == -1 and not unknown.ok and unknown.document is None
    assert unknown.log == [corvel.LogRecord(1, 1, "device type error.")]
    assert not (tmp_path / "dsplog.txt").exists()

    no_catalogue = corvel.compile(14, EXAMPLES / "two_dsp.json", tmp_path / "none.json",
                                  tmp_path / "o.json", workdir=tmp_path)
    assert no_catalogue.returncode == -1
    assert (1, 10, "dsp resource file unfound.") in [(r.level, r.code, r.text) for r in no_catalogue.log]

    # The pipeline runs on a missing topology and says so at level 1.
    missing = corvel.compile(14, tmp_path / "none.json", CATALOGUE, tmp_path / "o.json",
                             workdir=tmp_path)
    assert missing.returncode == 0 and not missing.ok
    assert missing.errors[0].code == 5


def test_paths_are_taken_from_the_callers_directory(tmp_path, monkeypatch):
    (tmp_path / "work").mkdir()
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "t.json").write_bytes((EXAMPLES / "two_dsp.json").read_bytes())
    monkeypatch.chdir(tmp_path)
    result = corvel.compile(14, "in/t.json", CATALOGUE, "out.json", workdir="work")
    assert result.ok and os.getcwd() == str(tmp_path)
    assert (tmp_path / "out.json").is_file() and not (tmp_path / "work" / "out.json").exists()
    assert (tmp_path / "work" / "flowchart.db").is_file()
    assert not (tmp_path / "flowchart.db").exists()


def test_bad_arguments_leave_the_directory_alone(tmp_path):
    before = os.getcwd()
    with pytest.raises(ValueError):
        corvel.compile(14, "a\0b.json", CATALOGUE, tmp_path / "o.json", workdir=tmp_path)
    with pytest.raises(FileNotFoundError):
        corvel.compile(14, EXAMPLES / "two_dsp.json", CATALOGUE, "o.json", workdir=tmp_path / "none")
    assert os.getcwd() == before


def test_estimate_forms_agree(tmp_path):
    path = EXAMPLES / "modules.json"
    text = path.read_text()
    loads = [
        corvel.estimate(path, CATALOGUE, workdir=tmp_path),
        corvel.estimate(text, CATALOGUE, workdir=tmp_path),
        corvel.estimate(json.loads(text), CATALOGUE, workdir=tmp_path),
    ]
    assert loads[0] == loads[1] == loads[2]
    assert round(loads[0], 2) == 66.80
    assert (tmp_path / "dsplog.txt").exists()
    assert corvel.estimate({"DeviceType": 14, "ModuleList": []}, CATALOGUE, workdir=tmp_path) == 0.0


def image_bytes(body):
    """A header and records behind a CRC field, sealed as the library seals them."""
    crc = zlib.crc32(b"\0\0\0\0" + body) & 0xFFFFFFFF
    return struct.pack("<I", crc) + body


def test_read_image(tmp_path):
    # One physical-input module: no inputs, outputs with buffers 5 and 6 on TDM 1 and 2.
    header = struct.pack("<HBB12H", 1, 0, 1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
    record = struct.pack("<IHHBBBB", 1, 1, 0, 0, 2, 0, 1) + struct.pack("<2H4H", 5, 6, 1, 0, 2, 0)
    good = image_bytes(header + record)
    assert len(good) == 56
    (tmp_path / "good.db").write_bytes(good)
    image = corvel.read_image(tmp_path / "good.db")
    assert image.buffers[0] == 7 and image.size == 56
    assert image.records == [corvel.ImageRecord(32, 1, 1, 0, 0, 1, [], [5, 6], [(1, 0), (2, 0)])]

    flipped = bytearray(good)
    flipped[40] ^= 1
    truncated_record = image_bytes(header + record[:-2])
    for name, data, what in [
        ("flipped", bytes(flipped), "CRC"),
        ("short", good[:20], "header"),
        ("cut", truncated_record, "past the end"),
    ]:
        (tmp_path / name).write_bytes(data)
        with pytest.raises(corvel.ImageError, match=what):
            corvel.read_image(tmp_path / name)


def test_library_lookup(monkeypatch):
    real = corvel.Library().path
    monkeypatch.setenv("CORVEL_LIBRARY", "/nonexistent/libcorvel.so")
    with pytest.raises(corvel.LibraryNotFound, match="/nonexistent/libcorvel.so"):
        corvel.Library()
    # An explicit path wins over the environment.
    assert corvel.Library(real).path == real


def test_calls_from_threads_keep_their_directories(tmp_path):
    results = {}

    designs = {14: "two_dsp.json", 27: "echo_reference.json"}

    def run(i):
        work = tmp_path / str(i)
        work.mkdir()
        product = 14 if i % 2 else 27
        results[i] = corvel.compile(product, EXAMPLES / designs[product], CATALOGUE,
                                    work / "out.json", workdir=work)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, result in results.items():
        assert result.ok
        first = (tmp_path / str(i) / "dsplog.txt").read_text().splitlines()[0]
        assert first == "product type %d subtype 0." % (14 if i % 2 else 27)
        assert corvel.read_image(tmp_path / str(i) / "flowchart.db").records


def test_the_documented_image_is_the_real_one(tmp_path):
    """The worked example of docs/formats.md is the start of the real two_dsp image."""
    doc = (EXAMPLES.parent / "docs" / "formats.md").read_text()
    dumped = bytearray()
    for line in doc.splitlines():
        if line.startswith("000000") and ": " in line:
            offset, rest = line.split(": ", 1)
            assert int(offset, 16) == len(dumped)
            dumped += bytes.fromhex("".join(rest.split()[:8]))
    assert len(dumped) >= 64
    corvel.compile(14, EXAMPLES / "two_dsp.json", CATALOGUE, tmp_path / "o.json", workdir=tmp_path)
    assert (tmp_path / "flowchart.db").read_bytes()[: len(dumped)] == bytes(dumped)
