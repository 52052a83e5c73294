// SPDX-License-Identifier: MIT
/*
 * corvel.h - compile step for multi-DSP audio processing devices.
 *
 * The host configuration tool calls this library to turn a drawn signal flow (a JSON topology
 * file) into what the devices run: loops broken, modules ordered and spread over the DSPs,
 * link modules inserted, buffers and channels numbered, the FPGA route table built, the
 * analysed topology written back, and the binary flowchart image written and replayed.
 *
 * Devices: the product types (and, for some, subtypes) the library serves, with the engine
 * class, DSP count and settings of each, are one table of data in src/api/device_rows.h of
 * the source tree; `corvel devices` prints it. Products: 14, 19 (subtype 1: two DSPs, any
 * other: FPGA only), 20, 21, 22, 23, 24, 26, 27, 50 (subtype 2: two DSPs, any other: one),
 * 51, 52, 53 and 54. Any other product type is refused.
 *
 * Files: every call of corvel() writes, in the process's current directory,
 *   "dsplog.txt"   every log line of the call (created or truncated by the call; a call for
 *                  an unknown product type leaves it as it was),
 *   "flowchart.db" the flowchart image (replaced when the analysed topology has modules),
 * and the analysed topology at the outputPath the caller names. topo_cal_cpu() recreates
 * "dsplog.txt" too (empty), unless an argument is NULL or the call is refused. The topology,
 * the analysed topology and "flowchart.db" are read and written as bytes, the same on every
 * platform. "dsplog.txt" is a text file: its lines end in "\r\n" on Windows and "\n"
 * elsewhere (the text a LogCallback gets has "\n" everywhere). Paths are handed to the C
 * runtime as they are: on Windows, in the host's ANSI code page.
 *
 * Whole files: the analysed topology and "flowchart.db" are written to a temporary file in
 * the target's directory (".NAME.PID-N.tmp") and renamed over the target only once complete,
 * so a failed write (full disk, file size limit, killed process) leaves the old file as it
 * was; that directory must be writable. A replaced analysed file keeps its permission bits
 * (a hard link to it is broken, and it gets the caller's owner). When outputPath names the
 * topology file itself and its text does not parse, the file is kept unchanged (1, 0,
 * "topology NAME does not parse, file kept as it is.\n") instead of being replaced by an
 * empty document; any other output still gets that document.
 *
 * Links and special files: every file read (topology, resource file, image) must be a
 * regular file (a link to one is followed); a directory, FIFO, device or socket is refused
 * with the usual open-failure line, and no open ever waits. A link at outputPath is followed
 * and the file it names is replaced. "dsplog.txt" is opened without following a link and
 * emptied only once known to be a regular file; otherwise lines reach the callback only.
 * "flowchart.db" is replaced by rename, so a link there is replaced and its target is never
 * written.
 *
 * Replay: corvel() replays only an image it wrote itself. When it wrote none (no modules, a
 * topology that does not parse, an image that could not be stored) it logs (1, 5, "no
 * flowchart written by this call, DSP replay skipped.\n") instead and leaves an older
 * "flowchart.db" as it is.
 *
 * Processes: both functions take an exclusive advisory lock on "corvel.lock" in the current
 * directory (flock, LockFileEx on Windows) once the device type is known, before
 * "dsplog.txt" is emptied, and hold it to the end of the call, so calls of several processes
 * in one directory wait for each other as threads do. The file is created when missing and
 * never removed; it is not followed when it is a link. When it cannot be used (a link, not a
 * regular file, a directory that cannot be written) the call runs without the lock.
 *
 * Threading: both functions run on the caller's thread and start no threads. Calls from
 * several threads are serialised inside the library (they share the files above), so they
 * never interleave, but they do wait for each other. A call made from inside a LogCallback
 * is refused (corvel() returns -1, topo_cal_cpu() 0.0) instead of waiting for itself.
 *
 * Locale: numbers are read and written as in the C locale whatever the host's locale is.
 * During a call the calling thread's locale is the C locale (other threads keep theirs), so
 * a LogCallback runs with it too; on Windows the locale is left as the host set it.
 *
 * Windows: corvel.dll exports both functions undecorated and __cdecl (CORVEL_CDECL) on
 * 32 and 64 bits, so GetProcAddress(dll, "corvel") finds them; it needs no DLL beyond
 * Windows' own.
 *
 * Memory: an allocation that fails anywhere in a call, in cJSON too, ends the call: corvel()
 * returns -1 and logs (1, 0, "analysis aborted: out of memory.\n"), topo_cal_cpu() returns
 * 0.0. To see cJSON's failures the library installs cJSON allocation hooks (malloc and free
 * with a failure flag) when it is loaded; a host that installs hooks of its own in the same
 * cJSON replaces them, and a failed cJSON allocation then reads as text that does not parse.
 *
 * Ownership: the library keeps nothing between calls. The text given to a LogCallback is
 * valid only during that call of the callback.
 */
#ifndef CORVEL_H
#define CORVEL_H

#define CORVEL_VERSION_MAJOR 1
#define CORVEL_VERSION_MINOR 0
#define CORVEL_VERSION_PATCH 0

#if defined(_WIN32) || defined(__CYGWIN__)
#define CORVEL_CDECL __cdecl
#if defined(CORVEL_BUILDING)
#define CORVEL_API __declspec(dllexport)
#else
#define CORVEL_API __declspec(dllimport)
#endif
#else
#define CORVEL_CDECL
#if defined(__GNUC__) || defined(__clang__)
#define CORVEL_API __attribute__((visibility("default")))
#else
#define CORVEL_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Receives the log lines of a corvel() call, all but its first two (the product line and
 * the build-date line), which go only to "dsplog.txt".
 *   level: 1 failure, 2 progress and results, 0 a finding about the topology that does not
 *          stop the analysis.
 *   code:  0 carries no meaning beyond the level; otherwise 1 unknown device type,
 *          3 module not found, 4 input position out of range, 5 file cannot be opened or
 *          written, 6 file empty, 10 resource file missing, 11 image CRC mismatch,
 *          12 bad physical interface kind in the image.
 *   text:  one formatted line of at most 255 characters; it carries its own "\n" where the
 *          message has one.
 */
typedef void(CORVEL_CDECL* LogCallback)(int level, int code, const char* text);

/*
 * Runs the whole pipeline for one device.
 *   productType, subType: select the engine and its settings (see the device table).
 *   logCallback:  may be NULL; lines then go to "dsplog.txt" only.
 *   topoPath:     the topology file to analyse.
 *   resourcePath: the DSP resource file (module catalogue).
 *   outputPath:   where the analysed topology is written; it is read back for the image.
 * Returns 0 when the pipeline ran, whatever the analysis, the image or the replay reported
 * (those problems are logged at level 1); -1 when the product type is unknown (one callback
 * call: 1, 1, "device type error."), when the resource file is missing, unreadable or empty,
 * or when a path is NULL (both logged at level 1), and when the call runs out of memory
 * (1, 0, "analysis aborted: out of memory.\n"; another failure inside the library logs
 * "analysis aborted: WHAT.\n"), to the callback and "dsplog.txt".
 * A catalogue cost (cpu_ulitity) that is not a finite number >= 0 counts as 0, with one
 * line (0, 0, "module type T cpu_ulitity V is not a finite number >= 0, taken as 0.\n")
 * per entry; a load beyond a float's range reads as the largest float.
 */
CORVEL_API int CORVEL_CDECL corvel(int productType, int subType, LogCallback logCallback,
                                   const char* topoPath, const char* resourcePath,
                                   const char* outputPath);

/*
 * Estimates the CPU load of a device module list, given as JSON text (keys DeviceType,
 * DspCount, ModuleList with entries ModuleType, tag_id, Tx, Rx), with the module costs of
 * the resource file at resourcePath. A full DSP reads as 100.
 * Returns 0.0 when the resource file fails to load (missing, unreadable or empty), when an
 * argument is NULL, when called from inside a LogCallback, and when it runs out of memory.
 * That 0.0 cannot be told from the estimate of an empty list or of modules that cost
 * nothing (types the resource file lacks or gives no cost), and no line is logged for it.
 * A host that must tell them apart passes non-NULL arguments from outside any callback and
 * checks beforehand that the resource file opens and is not empty: the result is then the
 * estimate.
 * Invalid costs count as 0 as in corvel(); their lines go to "dsplog.txt" only.
 */
CORVEL_API float CORVEL_CDECL topo_cal_cpu(const char* moduleListText, const char* resourcePath);

#ifdef __cplusplus
}
#endif

#endif /* CORVEL_H */
