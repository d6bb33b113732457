// The `levels` and `patterns` subcommands: turn the command line into run
// requests, hand them to the run driver with a console reporter, and turn
// the outcomes into a summary and an exit status.
#include "run_command.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch_images.hpp"
#include "batch_names.hpp"
#include "batch_shard.hpp"
#include "conversion_budget.hpp"
#include "run_arguments.hpp"
#include "display_text.hpp"
#include "done_manifest.hpp"
#include "exit_status.hpp"
#include "image_codecs.hpp"
#include "image_header.hpp"
#include "json_reporter.hpp"
#include "json_text.hpp"
#include "options.hpp"
#include "program_lookup.hpp"
#include "progress.hpp"
#include "result_finisher.hpp"
#include "run_driver.hpp"

namespace contour::frontend {

namespace fs = std::filesystem;

namespace {

void printCommandHelp(const protocol::ProgramInfo& program) {
    const bool levels = program.command == protocol::levelsProgram().command;
    std::printf(
        "Usage: contour %s IMAGE [--workdir DIR] [OPTION...]\n"
        "       contour %s IMAGE|FOLDER... -o DIR [-j N] [OPTION...]\n"
        "\n"
        "Runs %s on IMAGE in the working directory DIR (default: the\n"
        "current one). Results go to DIR/%s/.\n"
        "With --out, runs every IMAGE in its own working directory DIR/<image name>/,\n"
        "N at a time (default: the number of processors). A FOLDER stands for the\n"
        "images in it; their working directories mirror the folder's tree.\n"
        "\n"
        "Options:\n"
        "      --workdir DIR    run in DIR instead of the current directory\n"
        "  -o, --out DIR        run a batch: each image in its own directory in DIR\n"
        "  -j, --jobs N         with --out, run up to N images at once\n"
        "      --format FORMAT  keep the results as %s\n"
        "                       (default: bmp, as written; others are converted)\n"
        "      --only LIST      keep only the results of these %s numbers (%s),\n"
        "                       e.g. %s\n"
        "  -r, --recursive      with a FOLDER, also the images in its subfolders\n"
        "      --follow-links   in a FOLDER, also follow links that lead outside the\n"
        "                       folders given (by default they are skipped)\n"
        "      --skip-done      skip images whose working directory holds their results\n"
        "      --json           one JSON object per line on standard output\n"
        "  -q, --quiet          hide the program's own output, but for its warnings\n"
        "      --shard K/N      with --out, run only shard K (0 to N-1) of the batch\n"
        "                       split in N shards\n"
        "      --list           with --out, print the images (of the shard) and their\n"
        "                       working directories, one a line, instead of running them\n"
        "      --flat           with --out, keep the results directly in DIR as\n"
        "                       <image name>-%s.<format>, the working directories\n"
        "                       hidden in DIR/.contour/\n"
        "Short options may be grouped and take their value in the same word: -rq -j4.\n"
        "\n"
        "Standard output carries one line per result written, \"K/N PATH\" (a progress\n"
        "bar on a terminal); messages and the program's own output go to standard error.\n"
        "\n"
        "Exit status: 0 when every result was written; the program's own status when it\n"
        "failed; 1 when any image of a batch failed or a result could not be converted;\n"
        "2 for a wrong command line; 3 when the run could not start; 4 when the program\n"
        "ended without writing all results; 128+N when the program died by signal N, or\n"
        "the run was stopped by signal N.\n",
        program.command.c_str(), program.command.c_str(), program.executable.c_str(),
        program.resultFolder.c_str(), levels ? "png, tiff, webp or bmp" : "png, tiff, webp, jpg or bmp",
        levels ? "level" : "pair", levels ? "1-4" : "1-14", levels ? "--only 2" : "--only 4,9,13",
        levels ? "L1..L4" : "pair01..pair14");
}

// The processors this process may run on (a container or taskset may allow
// fewer than the machine has).
std::size_t defaultJobs() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&allowed));
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

// A bar needs a terminal that understands "erase line"; a dumb one gets the
// plain lines.
bool progressBarWanted() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) == 1 && !(term != nullptr && std::string(term) == "dumb");
}

launch::DriverOptions driverOptions(const protocol::ProgramInfo& program, const fs::path& programPath,
                            std::size_t maxParallel, const launch::StopSwitch& stop) {
    launch::DriverOptions options;
    options.program = &program;
    options.programPath = programPath;
    options.maxParallel = maxParallel;
    options.stop = &stop;
    return options;
}

// The images of the command line with their working directories: one image
// in --workdir (or here), or a batch in --out. Nothing when the command line
// names a folder without --out, or a batch finds no image at all.
struct PlannedBatch {
    std::vector<BatchImageInfo> images;
    std::vector<std::string> problems;  // folders that could not be read
};

// DIR/.contour, created if missing: a directory of its own, not a link
// that would take the working directories (and a flat batch's results on
// their way) elsewhere.
bool makeFlatWorkdirsFolder(const fs::path& outDir) {
    const fs::path folder = outDir / kFlatWorkdirsFolder;
    struct stat info {};
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "contour: cannot create %s: %s\n", launch::quotedPath(folder).c_str(),
                     std::strerror(errno));
        return false;
    }
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "contour: cannot use %s for the working directories: %s\n",
                     launch::quotedPath(folder).c_str(),
                     S_ISLNK(info.st_mode) ? "it is a symbolic link" : "not a directory");
        return false;
    }
    return true;
}

std::optional<PlannedBatch> planBatch(const protocol::ProgramInfo& program, const RunArguments& arguments,
                                      int& exitStatus) {
    PlannedBatch plan;
    std::error_code ignored;
    if (!arguments.isBatch()) {
        const fs::path& image = arguments.images.front();
        if (isFolderOperand(image)) {
            exitStatus = cli::usageError(program.command, launch::quotedPath(image) +
                                                                " is a folder: a folder of images "
                                                                "needs --out DIR");
            return std::nullopt;
        }
        const fs::path workdir = arguments.workdir.value_or(".");
        plan.images.push_back(
            {image, fs::absolute(workdir, ignored).lexically_normal(), image.filename().string()});
        return plan;
    }
    const fs::path& outDir = *arguments.outDir;
    std::error_code error;
    // A listing creates nothing: an --out that does not exist yet is fine.
    if (!arguments.list) fs::create_directories(outDir, error);
    const bool listingAhead = arguments.list && !fs::exists(outDir, ignored);
    if (!listingAhead && !fs::is_directory(outDir, error)) {
        std::fprintf(stderr, "contour: cannot use output directory %s: %s\n",
                     launch::quotedPath(outDir).c_str(),
                     error ? error.message().c_str() : "not a directory");
        exitStatus = launch::exit_status::kNotStarted;
        return std::nullopt;
    }
    if (arguments.flat && !arguments.list && !makeFlatWorkdirsFolder(outDir)) {
        exitStatus = launch::exit_status::kNotStarted;
        return std::nullopt;
    }
    BatchImages found;
    try {
        found = expandBatchImages(arguments.images, {arguments.recursive, arguments.followLinks},
                                  outDir);
    } catch (const codecs::ModuleUnavailable& unavailable) {
        // A file that is neither PNG nor JPEG needs the codecs to be told apart.
        std::fprintf(stderr, "contour: %s\n", unavailable.what());
        exitStatus = launch::exit_status::kNotStarted;
        return std::nullopt;
    }
    if (found.images.empty()) {
        for (const auto& problem : found.problems) std::fprintf(stderr, "contour: %s\n", problem.c_str());
        std::fprintf(stderr, "contour: no images found in %s\n",
                     launch::quotedPath(arguments.images.front()).c_str());
        exitStatus = launch::exit_status::kNotStarted;
        return std::nullopt;
    }
    std::vector<std::string> natural;
    for (const auto& image : found.images)
        natural.push_back(arguments.flat ? flatImageName(image.naturalName) : image.naturalName);
    // Names over the whole batch before it is split, so that an image gets the
    // same directory (the same "-2") whichever shard runs it.
    const std::vector<std::string> names = uniqueWorkdirNames(natural);
    const fs::path outAbsolute = fs::absolute(outDir, ignored).lexically_normal();
    const fs::path workdirs = arguments.flat ? outAbsolute / kFlatWorkdirsFolder : outAbsolute;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (arguments.shard && !inShard(names[k], *arguments.shard)) continue;
        plan.images.push_back({found.images[k].file, workdirs / names[k], names[k]});
    }
    plan.problems = found.problems;
    return plan;
}

std::unique_ptr<BatchReporter> makeReporter(const protocol::ProgramInfo& program,
                                            const RunArguments& arguments,
                                            const PlannedBatch& plan, std::size_t wanted,
                                            const launch::StopSwitch& stop) {
    if (arguments.json) {
        JsonSettings settings{&program,          arguments.format, arguments.only, plan.images,
                              wanted,            arguments.quiet,  {},             {}};
        for (std::size_t k = 0; k < settings.dark.size(); ++k) {
            settings.dark[k] = protocol::kPairTable[k].GA;
            settings.light[k] = protocol::kPairTable[k].SA;
        }
        auto reporter = std::make_unique<JsonReporter>(std::move(settings), stdout, stderr, &stop);
        reporter->begin();
        return reporter;
    }
    std::error_code ignored;
    ReporterSettings settings{&program,
                              progressBarWanted(),
                              arguments.isBatch(),
                              arguments.quiet,
                              wanted,
                              plan.images,
                              plan.images.empty()  // a shard may get no image
                                  ? fs::path()
                                  : plan.images.front().workdir / program.resultFolder,
                              arguments.isBatch()
                                  ? fs::absolute(*arguments.outDir, ignored).lexically_normal()
                                  : fs::path()};
    return std::make_unique<ConsoleReporter>(std::move(settings), stdout, stderr, &stop);
}

launch::DoneRecord doneRecordOf(const protocol::ProgramInfo& program, const RunArguments& arguments,
                        const BatchImageInfo& image) {
    launch::DoneRecord record{&program, image.workdir, image.image, arguments.format, arguments.only, {}, {}};
    if (arguments.flat) {
        std::error_code ignored;
        record.flatDir = fs::absolute(*arguments.outDir, ignored).lexically_normal();
        record.flatName = image.name;
    }
    return record;
}

// --list: the images that the same command without --list would run (with
// --skip-done, those not done yet), one a line: the image, a tab, its working
// directory; with --json one {"event":"listed",...} object each. Runs nothing
// and creates nothing.
int listImages(const protocol::ProgramInfo& program, const RunArguments& arguments) {
    int exitStatus = launch::exit_status::kSuccess;
    const auto plan = planBatch(program, arguments, exitStatus);
    if (!plan) return exitStatus;
    for (const auto& problem : plan->problems)
        std::fprintf(stderr, "contour: %s\n", problem.c_str());
    for (const auto& image : plan->images) {
        if (arguments.skipDone && isAlreadyDone(doneRecordOf(program, arguments, image))) continue;
        const std::string line =
            arguments.json ? "{\"event\":\"listed\"," +
                                 cli::jsonNameMembers("image", image.image.string()) + "," +
                                 cli::jsonNameMembers("workdir", image.workdir.string()) + "}"
                           : launch::displayPath(image.image) + "\t" + launch::displayPath(image.workdir);
        std::printf("%s\n", line.c_str());
    }
    if (std::fflush(stdout) != 0) return launch::exit_status::kBatchFailed;
    // An unreadable folder leaves the listing incomplete, as it would the run.
    return plan->problems.empty() ? launch::exit_status::kSuccess : launch::exit_status::kBatchFailed;
}

// Results kept as JPEG are converted by OpenCV's codecs: a run that could
// not convert them does not start. BMP, PNG, TIFF and WebP need none.
bool codecsReadyFor(launch::ResultFormat format) {
    if (!needsCodecs(format)) return true;
    try {
        codecs::ensureLoaded();
        return true;
    } catch (const codecs::ModuleUnavailable& unavailable) {
        std::fprintf(stderr, "contour: cannot keep the results as %s: %s\n",
                     std::string(formatName(format)).c_str(), unavailable.what());
        return false;
    }
}

// Why the results of `image`, of the size its header declares, cannot be
// kept in `format`; nothing when they can (or the header does not tell).
// Judged before the program runs, so that no BMPs are made that no
// conversion could keep.
std::string formatRefusal(launch::ResultFormat format, const fs::path& image,
                          const std::optional<imagefile::ImageSize>& size) {
    const auto limit = largestSide(format);
    if (!limit || !size || (size->width <= *limit && size->height <= *limit)) return {};
    return "cannot keep the results of image " + launch::quotedPath(image) + " as " +
           std::string(formatName(format)) + ": it is " + std::to_string(size->width) + " x " +
           std::to_string(size->height) + " pixels, and " + std::string(formatName(format)) +
           " holds at most " + std::to_string(*limit) + " pixels on a side";
}

// Counts every image once, by how it ended, and gives the exit status of
// the whole command.
BatchSummary summarise(const RunArguments& arguments, std::size_t images,
                       const std::vector<bool>& skipped, std::size_t unreadFolders,
                       const std::vector<std::optional<launch::RunOutcome>>& outcomes,
                       int stopSignal) {
    BatchSummary summary;
    summary.images = images;
    for (const bool skip : skipped) summary.skipped += skip ? 1 : 0;
    summary.done = summary.skipped;
    summary.unreadFolders = unreadFolders;
    summary.stopSignal = stopSignal;
    std::optional<launch::RunOutcome> only;
    for (const auto& outcome : outcomes) {
        only = outcome;
        if (!outcome) continue;
        if (outcome->kind == launch::OutcomeKind::Completed) ++summary.done;
        if (outcome->kind == launch::OutcomeKind::Interrupted) ++summary.interrupted;
        if (outcome->kind == launch::OutcomeKind::Cancelled) ++summary.notStarted;
    }
    summary.failed = images - summary.done - summary.interrupted - summary.notStarted;
    if (stopSignal != 0)
        summary.exitStatus = launch::exit_status::kSignalBase + stopSignal;
    else if (!arguments.isBatch())
        summary.exitStatus = only ? launch::exitStatusFor(*only) : launch::exit_status::kSuccess;
    else
        summary.exitStatus = summary.failed > 0 || unreadFolders > 0
                                 ? launch::exit_status::kBatchFailed
                                 : launch::exit_status::kSuccess;
    return summary;
}

int runImages(const protocol::ProgramInfo& program, const fs::path& programPath,
              const RunArguments& arguments) {
    if (!codecsReadyFor(arguments.format)) return launch::exit_status::kNotStarted;
    int exitStatus = launch::exit_status::kSuccess;
    const auto plan = planBatch(program, arguments, exitStatus);
    if (!plan) return exitStatus;

    std::vector<launch::DoneRecord> records;
    for (const auto& image : plan->images)
        records.push_back(doneRecordOf(program, arguments, image));
    std::vector<bool> skipped(plan->images.size(), false);
    FinishSettings finish{&program, arguments.format, arguments.only,
                          arguments.jobs.value_or(defaultJobs()), {}, {}, nullptr};
    const bool converting = arguments.format != launch::ResultFormat::Bmp;
    std::vector<launch::RunRequest> requests;
    std::vector<std::optional<std::uint64_t>> resultBytes;  // per request, when converting
    for (std::size_t k = 0; k < plan->images.size(); ++k) {
        if (arguments.skipDone && isAlreadyDone(records[k])) {
            skipped[k] = true;
            continue;
        }
        requests.push_back({plan->images[k].image, plan->images[k].workdir, nullptr, {}, {}});
        finish.imageOfJob.push_back(k);
        finish.records.push_back(records[k]);
        if (!converting) continue;
        const auto size = imagefile::readFileImageSize(plan->images[k].image.string());
        requests.back().refusal = formatRefusal(arguments.format, plan->images[k].image, size);
        // A refused image never runs, and holds nothing.
        if (!requests.back().refusal.empty())
            resultBytes.emplace_back(0);
        else
            resultBytes.push_back(size ? std::optional(resultBmpBytes(*size)) : std::nullopt);
    }
    const std::size_t jobs = arguments.jobs.value_or(defaultJobs());
    std::optional<ConversionBudget> budget;
    if (converting) {
        const std::size_t results = program.results.size();
        budget.emplace(resultBytes, results, ConversionBudget::defaultLimit(resultBytes, results, jobs + 1));
        finish.budget = &*budget;
    }

    const launch::StopSwitch stop;
    const std::size_t wanted = wantedResults(program, arguments.only);
    auto reporter = makeReporter(program, arguments, *plan, wanted, stop);
    for (const auto& problem : plan->problems) reporter->error(problem);
    for (std::size_t k = 0; k < skipped.size(); ++k)
        if (skipped[k]) reporter->skipped(k);

    ResultFinisher finisher(std::move(finish), *reporter);
    launch::DriverOptions options = driverOptions(program, programPath, jobs, stop);
    if (budget) options.gate = &*budget;
    const launch::DriverResult result = launch::runAll(requests, options, finisher);
    int stopSignal = 0;
    {
        // Conversions may run on well after the last program: a signal then
        // stops them as it would have stopped the programs.
        const launch::InterruptCatcher lateStops(stop);
        stopSignal = finisher.finishAll(result.interruptSignal, &stop);
    }
    reporter->close();

    const BatchSummary summary =
        summarise(arguments, plan->images.size(), skipped, plan->problems.size(),
                  finisher.outcomes(), stopSignal);
    reporter->summary(summary);
    return summary.exitStatus;
}

int runProgramCommand(const protocol::ProgramInfo& program, int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    ParsedRunArguments parsed = parseRunArguments(words, program);
    if (!parsed.arguments) return cli::usageError(program.command, parsed.error);
    if (parsed.arguments->help) {
        printCommandHelp(program);
        return launch::exit_status::kSuccess;
    }
    // A listing runs no program, so it needs none.
    if (parsed.arguments->list) return listImages(program, *parsed.arguments);
    const auto programPath = launch::findProgram(program.executable);
    if (!programPath) {
        const auto dir = launch::ownDirectory();
        std::fprintf(stderr, "contour: cannot find %s beside contour%s or on PATH\n",
                     program.executable.c_str(),
                     dir ? (" (in " + launch::displayPath(*dir) + ")").c_str() : "");
        return launch::exit_status::kNotStarted;
    }
    // A reader that goes away (`contour ... | head`) must not kill the front
    // end while its programs run on: a failed write stops the runs instead.
    ::signal(SIGPIPE, SIG_IGN);
    return runImages(program, *programPath, *parsed.arguments);
}

}  // namespace

int levelsCommand(int argc, char** argv) {
    return runProgramCommand(protocol::levelsProgram(), argc, argv);
}

int patternsCommand(int argc, char** argv) {
    return runProgramCommand(protocol::patternsProgram(), argc, argv);
}

}  // namespace contour::frontend
