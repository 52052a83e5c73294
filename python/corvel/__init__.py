# SPDX-License-Identifier: MIT
"""Python access to the corvel library, for batch compiles and test benches.

The shared library is loaded with ctypes; nothing is built. It is looked for, in this order:
the path given to load_library(), the CORVEL_LIBRARY environment variable, the library
installed beside this package, the build/lib directory of a source checkout this package sits
in, and the system's library search (ctypes.util.find_library).

    import corvel
    result = corvel.compile(14, "two_dsp.json", "catalogue.json", "two_dsp.analysed.json",
                            workdir="out")
    print(result.ok, result.loads)

The library writes dsplog.txt and flowchart.db into the process's working directory. Every
call here changes into the given working directory, makes the library call and changes back;
the working directory is shared by the whole process, so calls take one lock and never
overlap. Paths are taken relative to the caller's directory, before the change.
"""

import ctypes
import ctypes.util
import json
import os
import re
import struct
import threading
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Tuple, Union

__all__ = [
    "CompileResult",
    "Image",
    "ImageError",
    "ImageRecord",
    "Library",
    "LibraryNotFound",
    "LogRecord",
    "compile",
    "estimate",
    "load_library",
    "read_image",
]

PathLike = Union[str, os.PathLike]

# Log levels of the library.
FAILURE = 1
PROGRESS = 2
FINDING = 0


class LibraryNotFound(OSError):
    """No corvel shared library could be loaded."""


class ImageError(ValueError):
    """A flowchart image that is too short, damaged or fails its CRC check."""


@dataclass(frozen=True)
class LogRecord:
    level: int  # 1 failure, 2 progress and results, 0 a finding that does not stop the analysis
    code: int
    text: str  # the line as the library sent it, its own line end included where it has one


@dataclass
class CompileResult:
    returncode: int  # the library's result: 0 when the pipeline ran, -1 when it could not
    log: List[LogRecord]
    document: Optional[dict]  # the analysed topology, None when none was written or readable
    loads: Dict[int, float]  # DSP index -> load placed by the resource pass (a DSP holds 82)
    output: Path
    workdir: Path

    @property
    def errors(self) -> List[LogRecord]:
        return [r for r in self.log if r.level == FAILURE]

    @property
    def warnings(self) -> List[LogRecord]:
        return [r for r in self.log if r.level == FINDING]

    @property
    def ok(self) -> bool:
        """The library ran and logged no failure."""
        return self.returncode == 0 and not self.errors

    @property
    def image(self) -> Path:
        return self.workdir / "flowchart.db"


_LOG_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int, ctypes.c_char_p)
_LOAD_LINE = re.compile(r"DSP (\d+) resource ([-0-9.naif]+)\.")
# One process-wide working directory, and a library whose calls must not overlap.
_LOCK = threading.RLock()


def _library_names() -> List[str]:
    if os.name == "nt":
        return ["corvel.dll", "libcorvel.dll"]
    return ["libcorvel.so.1", "libcorvel.so", "libcorvel.dylib"]


def _candidates(path: Optional[PathLike]) -> List[str]:
    if path is not None:
        return [os.fspath(path)]
    env = os.environ.get("CORVEL_LIBRARY")
    if env:
        return [env]
    found = []
    here = Path(__file__).resolve().parent
    try:
        from . import _location  # written by the install: where the library went

        found.append(str((here / _location.LIBRARY).resolve()))
    except ImportError:
        pass
    checkout = here.parent.parent / "build" / "lib"
    found += [str(checkout / name) for name in _library_names()]
    system = ctypes.util.find_library("corvel")
    if system:
        found.append(system)
    return found


def _path_bytes(path: PathLike, base: Path) -> bytes:
    p = Path(os.fspath(path))
    if not p.is_absolute():
        p = base / p
    data = os.fsencode(str(p))
    if b"\0" in data:
        raise ValueError("a path holds a NUL character: %r" % (path,))
    return data


class _InDirectory:
    """Runs the body in a directory and goes back, under the process-wide lock."""

    def __init__(self, directory: Optional[Path]):
        self.directory = directory

    def __enter__(self):
        _LOCK.acquire()
        try:
            self.previous = os.getcwd()
            if self.directory is not None:
                os.chdir(self.directory)
        except BaseException:
            _LOCK.release()
            raise
        return self

    def __exit__(self, *exc):
        try:
            os.chdir(self.previous)
        finally:
            _LOCK.release()
        return False


class Library:
    """One loaded corvel shared library."""

    def __init__(self, path: Optional[PathLike] = None):
        errors = []
        for candidate in _candidates(path):
            try:
                self._dll = ctypes.CDLL(candidate)
                self.path = candidate
                break
            except OSError as e:
                errors.append("%s: %s" % (candidate, e))
        else:
            raise LibraryNotFound(
                "no corvel library found; give its path or set CORVEL_LIBRARY (tried: %s)"
                % ("; ".join(errors) or "nothing")
            )
        self._dll.corvel.restype = ctypes.c_int
        self._dll.corvel.argtypes = [
            ctypes.c_int,
            ctypes.c_int,
            _LOG_CALLBACK,
            ctypes.c_char_p,
            ctypes.c_char_p,
            ctypes.c_char_p,
        ]
        self._dll.topo_cal_cpu.restype = ctypes.c_float
        self._dll.topo_cal_cpu.argtypes = [ctypes.c_char_p, ctypes.c_char_p]

    def compile(
        self,
        product: int,
        topology: PathLike,
        catalogue: PathLike,
        output: PathLike,
        subtype: int = 0,
        workdir: Optional[PathLike] = None,
    ) -> CompileResult:
        base = Path.cwd()
        work = base if workdir is None else Path(base, os.fspath(workdir))
        topo = _path_bytes(topology, base)
        cat = _path_bytes(catalogue, base)
        out = _path_bytes(output, base)
        records: List[LogRecord] = []

        def on_log(level, code, text):
            records.append(LogRecord(level, code, (text or b"").decode("utf-8", "replace")))

        callback = _LOG_CALLBACK(on_log)
        with _InDirectory(work):
            rc = self._dll.corvel(int(product), int(subtype), callback, topo, cat, out)
        output_path = Path(os.fsdecode(out))
        document = None
        if rc == 0:
            try:
                document = json.loads(output_path.read_bytes())
            except (OSError, ValueError):
                document = None
        loads = {}
        for r in records:
            m = _LOAD_LINE.match(r.text) if r.level == PROGRESS else None
            if m:
                loads[int(m.group(1))] = float(m.group(2))
        return CompileResult(rc, records, document, loads, output_path, work)

    def estimate(
        self,
        module_list: Union[dict, str, bytes, os.PathLike],
        catalogue: PathLike,
        workdir: Optional[PathLike] = None,
    ) -> float:
        """The CPU load of a device module list, a full device reading 100. The list is a
        dict, its JSON text, or a pathlib.Path of a file holding it."""
        base = Path.cwd()
        if isinstance(module_list, dict):
            text = json.dumps(module_list).encode("utf-8")
        elif isinstance(module_list, bytes):
            text = module_list
        elif isinstance(module_list, str):
            text = module_list.encode("utf-8")
        else:
            text = Path(base, os.fspath(module_list)).read_bytes()
        if b"\0" in text:
            raise ValueError("the module list holds a NUL character")
        cat = _path_bytes(catalogue, base)
        work = base if workdir is None else Path(base, os.fspath(workdir))
        with _InDirectory(work):
            return float(self._dll.topo_cal_cpu(text, cat))


_default: Optional[Library] = None


def load_library(path: Optional[PathLike] = None) -> Library:
    """Loads the library (see the module's description for where it is looked for) and makes
    it the one the module-level functions use."""
    global _default
    with _LOCK:
        _default = Library(path)
        return _default


def _library() -> Library:
    with _LOCK:
        return _default if _default is not None else load_library()


def compile(product, topology, catalogue, output, subtype=0, workdir=None) -> CompileResult:
    """Runs the whole pipeline for one device: analyses the topology, writes the analysed
    topology to output and flowchart.db and dsplog.txt into workdir (default: the current
    directory), and returns the result, the log, the analysed document and the loads."""
    return _library().compile(product, topology, catalogue, output, subtype, workdir)


def estimate(module_list, catalogue, workdir=None) -> float:
    """The CPU load estimate of a device module list (a full device reads 100); writes
    dsplog.txt into workdir (default: the current directory)."""
    return _library().estimate(module_list, catalogue, workdir)


# --- the flowchart image ---------------------------------------------------------------

HEADER_SIZE = 32
_PHYSICAL_INPUT = 1
_PHYSICAL_OUTPUT = 2


@dataclass
class ImageRecord:
    offset: int
    nid: int
    type: int
    tag: int
    dsp: int
    kind: int  # 1 fed by physical inputs, 2 drives physical outputs, else 0
    inputs: List[int]  # buffer id of each input
    outputs: List[int]  # buffer id of each output
    physical: List[Tuple[int, int]] = field(default_factory=list)  # (phy_id, int_type)


@dataclass
class Image:
    crc: int
    module_count: int
    reserved: int
    version: int
    buffers: List[int]  # 12 entries, the buffer count of each DSP
    records: List[ImageRecord]
    size: int


def read_image(path: PathLike = "flowchart.db") -> Image:
    """Decodes a flowchart image and checks its CRC-32; raises ImageError when the file is
    shorter than its header, a record runs past its end or the CRC does not match."""
    data = Path(os.fspath(path)).read_bytes()
    if len(data) < HEADER_SIZE:
        raise ImageError(
            "%s: %d bytes, shorter than the %d-byte header" % (path, len(data), HEADER_SIZE))
    stored = struct.unpack_from("<I", data, 0)[0]
    computed = zlib.crc32(b"\0\0\0\0" + data[4:]) & 0xFFFFFFFF
    if stored != computed:
        raise ImageError("%s: CRC 0x%08x stored, 0x%08x computed" % (path, stored, computed))
    count, reserved, version = struct.unpack_from("<HBB", data, 4)
    buffers = list(struct.unpack_from("<12H", data, 8))
    records = []
    p = HEADER_SIZE
    while p < len(data):
        if p + 12 > len(data):
            raise ImageError("%s: record at offset %d cut short" % (path, p))
        nid, type_, tag, rx, tx, dsp, kind = struct.unpack_from("<IHHBBBB", data, p)
        table = tx if kind == _PHYSICAL_INPUT else rx if kind == _PHYSICAL_OUTPUT else 0
        end = p + 12 + 2 * rx + 2 * tx + 4 * table
        if end > len(data):
            raise ImageError("%s: record at offset %d runs past the end" % (path, p))
        inputs = list(struct.unpack_from("<%dH" % rx, data, p + 12))
        outputs = list(struct.unpack_from("<%dH" % tx, data, p + 12 + 2 * rx))
        flat = struct.unpack_from("<%dH" % (2 * table), data, p + 12 + 2 * rx + 2 * tx)
        physical = [(flat[2 * j], flat[2 * j + 1]) for j in range(table)]
        records.append(ImageRecord(p, nid, type_, tag, dsp, kind, inputs, outputs, physical))
        p = end
    return Image(stored, count, reserved, version, buffers, records, len(data))
