// The record that an image is done, which lets `--skip-done` resume a batch
// and lets the viewer name the results it finds at start. At the end of each
// image whose every wanted result was written, `contour` leaves a small text
// file in its working directory, "contour-levels.done" or
// "contour-patterns.done" (done_record), that proves itself: which image (its
// absolute path; its size, modification and change times in nanoseconds; an
// XXH3-64 hash of its content, taken while the program ran), with which
// settings (program, format, kept results), and each kept file with its
// inode, size and modification time. The viewer leaves the same record for
// its stored query when one of its runs completes. An image counts as done
// only when all of it still holds: the same settings, an image of the same
// size whose times are the same or, when they are not, whose content hashes
// the same, and every kept file the very file that was recorded (any rewrite
// of a result renames a new file into place, with a new inode). No device
// number is kept: it differs between the nodes that share a cluster's file
// system. Every run in the directory withdraws the record first, so a record
// of a run that went wrong never stays behind; a record of an earlier form,
// which proved none of this, is never trusted.
#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "handoff_protocol.hpp"
#include "result_format.hpp"

namespace contour::launch {

struct DoneRecord {
    const protocol::ProgramInfo* program = nullptr;
    std::filesystem::path workdir;
    std::filesystem::path image;  // as given; recorded by its absolute path
    ResultFormat format = ResultFormat::Bmp;
    std::set<int> only;           // result numbers kept; empty: all
    // With --flat: the folder the results are kept in, directly, under
    // flatResultName(flatName, ...); empty otherwise.
    std::filesystem::path flatDir;
    std::string flatName;

    bool isFlat() const { return !flatDir.empty(); }
    // Where the names of keptFiles() are: flatDir, or the working directory.
    const std::filesystem::path& keptRoot() const { return isFlat() ? flatDir : workdir; }
};

// What the record keeps of the image the program was given.
struct ImageIdentity {
    std::uint64_t size = 0;
    timespec modified{};
    timespec changed{};
    std::uint64_t hash = 0;  // XXH3-64 of the content
};

// Hashes an image's content at --skip-done time; nothing when it cannot.
using ImageHasher = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// A content hash as the record writes it: 16 lower-case hex digits.
std::string hashText(std::uint64_t hash);

// The manifest's file name for a program.
std::string doneManifestName(const protocol::ProgramInfo& program);

// The files (relative to record.keptRoot()) that a done image keeps.
std::vector<std::string> keptFiles(const DoneRecord& record);

// The file under which result `index` of the record's program is kept,
// relative to record.keptRoot().
std::string keptFile(const DoneRecord& record, std::size_t index);

// With --flat, the results this image's runs placed in the flat folder are
// noted in the working directory ("contour-levels.placed" or
// "contour-patterns.placed"), each with its inode, size and modification
// time, so that a later run of the same image may replace them and nothing
// else. Notes that the file `name` (relative to flatDir) is now this
// image's; false when the note could not be written.
bool notePlacedResult(const DoneRecord& record, const std::string& name);
// True when `name` in flatDir is still the very file notePlacedResult noted.
bool isPlacedResult(const DoneRecord& record, const std::string& name);

// The image's identity now, its content hashed through one open descriptor;
// nothing when it is no regular file, cannot be read, or changed while it
// was hashed.
std::optional<ImageIdentity> identifyImage(const std::filesystem::path& image);

// Writes the manifest (whole or not at all) for an image whose identity was
// `source` when its run began. False when it cannot, and when the image's
// size or times are no longer those of `source` (it changed while it ran, so
// the results may be of another content) or a kept file is not a regular
// file.
bool writeDoneManifest(const DoneRecord& record, const ImageIdentity& source);

// True when the working directory holds this image's results already. The
// image is hashed (by `hasher`) only when its times differ from the record's.
bool isAlreadyDone(const DoneRecord& record, const ImageHasher& hasher);
bool isAlreadyDone(const DoneRecord& record);

// What the record `program` left in `workdir` says was asked (image, format,
// kept results), for a reader that does not know the image beforehand.
// Nothing when there is no record, or it is no regular file, of another form
// or program, or not well formed. Proves nothing: isAlreadyDone on what it
// returns tells whether the record still holds.
std::optional<DoneRecord> storedDoneRecord(const std::filesystem::path& workdir,
                                           const protocol::ProgramInfo& program);

}  // namespace contour::launch
