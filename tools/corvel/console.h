// Terminal output of the tool: compiler-style diagnostics, colour only when the stream is a
// terminal, and path helpers shared by the subcommands.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace tool {

// Exit statuses shared by every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitLogged = 1; // ran, but reported failures
constexpr int kExitFailed = 2; // could not run
constexpr int kExitUsage = 64;

bool useColour(std::FILE* stream);

// "corvel: error: <file>: <what>" on stderr; the file part is left out when empty.
void error(const std::string& file, const std::string& what);
void warning(const std::string& file, const std::string& what);

// Colour escape around text, or the bare text when colour is off.
std::string paint(bool on, const char* code, const std::string& text);

// A path the caller typed, made absolute against the directory the tool started in.
std::filesystem::path absoluteFrom(const std::filesystem::path& base, const std::string& path);

// Checks that a file can be opened for reading; on failure reports it with its path and
// returns false.
bool checkReadable(const std::string& shown, const std::filesystem::path& path);

// Reads a whole file (or standard input for "-"); on failure reports it under the name the
// caller typed and returns false.
bool readText(const std::string& shown, const std::string& path, std::string& text);

} // namespace tool
