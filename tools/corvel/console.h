// SPDX-License-Identifier: MIT
// Terminal output of the tool: exit statuses, colour, compiler-style diagnostics for
// problems that have no place in a file, and the file helpers the subcommands share.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace tool {

// Exit statuses shared by every subcommand (the usage and data codes are the sysexits ones).
constexpr int kExitOk = 0;
constexpr int kExitDoesNotFit = 1; // compile: the design does not fit; inspect: image damaged
constexpr int kExitUsage = 64;
constexpr int kExitData = 65;
constexpr int kExitNoInput = 66;
constexpr int kExitUnavailable = 69; // a program the command needs is missing or failed
constexpr int kExitCantCreate = 73;
// The drawing reports a missing or failing helper program under this name.
constexpr int kExitFailed = kExitUnavailable;

// The text of the exit statuses, for the help of every command.
extern const char* const kExitStatusHelp;

enum class ColourMode { Auto, Always, Never };
void setColourMode(ColourMode mode);
bool useColour(std::FILE* stream);

// Colour escape around text, or the bare text when colour is off.
std::string paint(bool on, const char* code, const std::string& text);

class Findings;

// While one lives, error(), warning() and note() add to `findings` instead of printing: a
// command that answers with a --json document keeps stderr empty.
class DiagnosticSink {
  public:
    explicit DiagnosticSink(Findings* findings);
    ~DiagnosticSink();
    DiagnosticSink(const DiagnosticSink&) = delete;
    DiagnosticSink& operator=(const DiagnosticSink&) = delete;

  private:
    Findings* previous_;
};

// "corvel: error: <file>: <what>" on stderr; the file part is left out when empty.
void error(const std::string& file, const std::string& what);
void warning(const std::string& file, const std::string& what);
void note(const std::string& file, const std::string& what);

// A path the caller typed, made absolute against the directory the tool started in.
std::filesystem::path absoluteFrom(const std::filesystem::path& base, const std::string& path);

// Empty when the file can be opened for reading, else the reason ("No such file or
// directory", "Is a directory", ...).
std::string unreadableReason(const std::filesystem::path& path);

// Checks that a file can be opened for reading; on failure reports it with its path and
// returns false.
bool checkReadable(const std::string& shown, const std::filesystem::path& path);

// Reads a whole file (or standard input for "-"); on failure reports it under the name the
// caller typed and returns false.
bool readText(const std::string& shown, const std::string& path, std::string& text);

// Empty when a file can be created or replaced at path, else the system's reason. The test
// is real (an existing file is opened without truncation, a new one is made and removed),
// as permission bits do not tell for root or for read-only mounts.
std::string unwritableReason(const std::filesystem::path& path);

// Makes a new directory only this process uses, under the system's temporary directory,
// named prefix + a unique part; empty with the system's reason in `why` when it cannot.
std::string makePrivateDir(const std::string& prefix, std::string& why);

// Standard input, read once, kept in a private temporary file for the library, which reads
// only files; removed when the tool ends.
class StdinFile {
  public:
    StdinFile() = default;
    ~StdinFile();
    StdinFile(const StdinFile&) = delete;
    StdinFile& operator=(const StdinFile&) = delete;
    // The path of the copy; empty with a reason in `why` when it cannot be made.
    std::string path(std::string& why);
    const std::string& text() const { return text_; }

  private:
    std::string dir_;
    std::string file_;
    std::string text_;
};

} // namespace tool
