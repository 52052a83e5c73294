/*
 * corvel.h - compile step for multi-DSP audio processing devices.
 *
 * The host configuration tool calls this library to turn a drawn signal flow (a JSON topology
 * file) into what the devices run: loops broken, modules ordered and spread over the DSPs,
 * link modules inserted, buffers and channels numbered, the FPGA route table built, the
 * analysed topology written back, and the binary flowchart image written and replayed.
 *
 * Files: every call of corvel() writes, in the process's current directory,
 *   "dsplog.txt"   every log line of the call (created or truncated by the call),
 *   "flowchart.db" the flowchart image (replaced when the analysed topology has modules),
 * and the analysed topology at the outputPath the caller names. topo_cal_cpu() recreates
 * "dsplog.txt" too. The topology, the analysed topology and "flowchart.db" are read and
 * written as bytes, the same on every platform. "dsplog.txt" is a text file: its lines end
 * in "\r\n" on Windows and "\n" elsewhere (the text a LogCallback gets has "\n" everywhere).
 * Paths are handed to the C runtime as they are: on Windows, in the host's ANSI code page.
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
 * Receives every log line of a call.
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
 * (callback: 1, 0, "analysis aborted: out of memory.\n").
 */
CORVEL_API int CORVEL_CDECL corvel(int productType, int subType, LogCallback logCallback,
                                   const char* topoPath, const char* resourcePath,
                                   const char* outputPath);

/*
 * Estimates the CPU load of a device module list, given as JSON text (keys DeviceType,
 * DspCount, ModuleList with entries ModuleType, tag_id, Tx, Rx), with the module costs of
 * the resource file at resourcePath. A full DSP reads as 100.
 * Returns 0.0 when the resource file fails to load or an argument is NULL.
 */
CORVEL_API float CORVEL_CDECL topo_cal_cpu(const char* moduleListText, const char* resourcePath);

#ifdef __cplusplus
}
#endif

#endif /* CORVEL_H */
