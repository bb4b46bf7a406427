// The executable of an application bundle, as the workspace and the process launcher
// start it, and how a program held open inside the root is started.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Posix/Descriptor.h"

namespace qvd::platform {

// A string value of a bundle's XML property list (Contents/Info.plist; `bundle` is the
// bundle's macOS path); none when the list or the key is missing or the list cannot
// be read.
std::optional<std::string> infoValue(const std::string& bundle, const std::string& key);

// The executable file at a macOS path, opened inside the root (O_PATH); invalid, with
// errno set, when it is missing or not an executable file.
Descriptor openExecutable(const std::string& path);

// A bundle's executable, opened inside the root: Contents/MacOS/<CFBundleExecutable>,
// else the bundle's base name; invalid, with errno set, when it is not an executable
// file. A name that is not a plain file name is refused (ENOENT). `bundle` is the
// bundle's macOS path.
Descriptor bundleExecutable(const std::string& bundle);

// How a started program stands to us: in a session of its own with our standard
// input, output and error (`ownSession`), or also detached, a grandchild that init
// adopts, with its standard input from /dev/null (`detached`).
enum class StartMode { ownSession, detached };

// Starts the program held open as `program` with `arguments` (the words after the
// program's name), from that descriptor: no path is walked again, so the program
// started is the one that was opened. Its first word is the program's host path.
// 0 once the program runs, else the errno that kept it from running.
int startProgram(int program, const std::vector<std::string>& arguments, StartMode mode);

// Sets an environment variable for this process's own use (for the toolkit it runs
// on): the programs it starts, and a relaunch in its place, get the variable as it was
// before it was first set so (unset when it was). Main thread only.
void setForThisProcessOnly(const std::string& name, const std::string& value);

// The environment for a program this process starts ("NAME=value" each): its own, with
// the variables set for this process only as they were.
std::vector<std::string> environmentForPrograms();

// Replaces this process's image with the program held open as `program`, with
// `arguments` after its first word (its host path) and `environment`. Returns only
// when that failed: the errno.
int replaceProcessImage(int program, const std::vector<std::string>& arguments,
                        char* const* environment);

// How the host's process launcher starts the relaunch of the main bundle ("/usr/bin/open"
// with a bundle whose executable is the one this process runs): by default as a new
// process, as any other bundle; once set, in place of this process, so that the
// relaunched application keeps its terminal and what is left of its input, with the
// variables ("NAME=value") that `environment` gives added to ours. Either way the
// bundle's executable is opened once, and the program started is the one opened. An
// empty function sets the default again. Main thread only.
void setInPlaceRelaunch(std::function<std::vector<std::string>()> environment);

}  // namespace qvd::platform
