// The record that an image is done, which lets `--skip-done` resume a batch.
// At the end of each image whose every wanted result was written, `contour`
// leaves a small text file in its working directory, "contour-levels.done" or
// "contour-patterns.done", saying which image (path, size, modification
// time), with which settings (program, format, kept results) and which files
// it kept. An image counts as done when that record is exactly what this run
// would write and every file it names is still there.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "handoff_protocol.hpp"
#include "result_format.hpp"

namespace contour::frontend {

struct DoneRecord {
    const protocol::ProgramInfo* program = nullptr;
    std::filesystem::path workdir;
    std::filesystem::path image;  // as given; recorded by its absolute path
    ResultFormat format = ResultFormat::Bmp;
    std::set<int> only;           // result numbers kept; empty: all
};

// The manifest's file name for a program.
std::string doneManifestName(const protocol::ProgramInfo& program);

// The files (relative to the working directory) that a done image keeps.
std::vector<std::string> keptFiles(const DoneRecord& record);

// Writes the manifest (whole or not at all). False when it cannot.
bool writeDoneManifest(const DoneRecord& record);

// True when the working directory holds this image's results already.
bool isAlreadyDone(const DoneRecord& record);

}  // namespace contour::frontend
