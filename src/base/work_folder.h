// Where the program keeps the files it writes for itself, its log and its working table: beside
// the executable where that folder can be written, else in the user's own folder (a program in
// Program Files, /usr/bin, or a folder locked down).
#pragma once

#include <string>

namespace workfolder {

// The folder, with its trailing separator, for the log and the working table of the program at
// `exePath`: the program's own folder where a file can be made in it, else the user's own
// (platform::UserStateFolder), else the program's folder all the same (its failures are then
// reported as they come). Decided once per program folder and process, so that the log and the
// working table end up together whichever asks first.
std::string For(const std::string& exePath);

// Tells whether a file can be made in a folder.
using Probe = bool (*)(const std::string& dir);
// Replaces platform::DirectoryWritable, for a test build that must see a folder as read-only
// where the system lets everyone write (Wine); nullptr restores it. Decisions already made stay.
void SetProbe(Probe probe);

}  // namespace workfolder
