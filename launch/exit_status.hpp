// The exit statuses of `contour`, in one place because scripts depend on
// them. A program that fails passes its own status through; these are the
// front end's own.
#pragma once

namespace contour::launch::exit_status {

inline constexpr int kSuccess = 0;
// A batch in which at least one image failed.
inline constexpr int kBatchFailed = 1;
// The command line cannot be understood.
inline constexpr int kUsage = 2;
// Nothing was started (unreadable image, "src" present, directory in use or
// unusable, program not found), or the system failed the front end itself.
inline constexpr int kNotStarted = 3;
// The program ended with status 0 without announcing all its results.
inline constexpr int kIncomplete = 4;
// The program wrote its results, but they could not be finished as asked
// (converted to another format); the same status as a failed batch image.
inline constexpr int kUnfinished = 1;
// Added to the number of the signal that ended the program or the front end.
inline constexpr int kSignalBase = 128;

}  // namespace contour::launch::exit_status
