// The `levels` and `patterns` subcommands: turn the command line into run
// requests, hand them to the run driver with a console reporter, and turn
// the outcomes into a summary and an exit status.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch_names.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "display_text.hpp"
#include "exit_status.hpp"
#include "program_catalog.hpp"
#include "program_lookup.hpp"
#include "progress.hpp"
#include "run_driver.hpp"

namespace contour {

namespace fs = std::filesystem;

namespace {

void printCommandHelp(const ProgramInfo& program) {
    std::printf(
        "Usage: contour %s IMAGE [--workdir DIR]\n"
        "       contour %s IMAGE... --out DIR [--jobs N]\n"
        "\n"
        "Runs %s on IMAGE in the working directory DIR (default: the current one).\n"
        "Results go to DIR/%s/.\n"
        "With --out, runs every IMAGE in its own working directory DIR/<image name>/,\n"
        "N at a time (default: the number of processors).\n"
        "\n"
        "Exit status: 0 when every result was written; the program's own status when it\n"
        "failed; 2 for a wrong command line; 3 when the run could not start; 4 when the\n"
        "program ended without announcing all results; 128+N when it died by signal N.\n"
        "A batch ends with 1 when any image failed.\n",
        program.command.c_str(), program.command.c_str(), program.executable.c_str(),
        program.resultFolder.c_str());
}

int usageError(const ProgramInfo& program, const std::string& message) {
    std::fprintf(stderr, "contour %s: %s\nRun 'contour %s --help' for usage.\n",
                 program.command.c_str(), message.c_str(), program.command.c_str());
    return exit_status::kUsage;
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

DriverOptions driverOptions(const ProgramInfo& program, const fs::path& programPath,
                            std::size_t maxParallel) {
    DriverOptions options;
    options.program = &program;
    options.programPath = programPath;
    options.maxParallel = maxParallel;
    return options;
}

int runSingle(const ProgramInfo& program, const fs::path& programPath,
              const RunArguments& arguments) {
    const fs::path workdir = arguments.workdir.value_or(".");
    const std::vector<RunRequest> requests{{arguments.images.front(), workdir}};
    ConsoleReporter reporter({progressBarWanted(),
                              false,
                              program.results.size(),
                              {arguments.images.front().filename().string()}},
                             stdout, stderr);
    const DriverResult result = runAll(requests, driverOptions(program, programPath, 1), reporter);
    reporter.close();

    const RunOutcome& outcome = result.outcomes.front();
    const fs::path folder = fs::absolute(workdir).lexically_normal() / program.resultFolder;
    std::error_code ignored;
    if (outcome.resultsDone > 0 && fs::is_directory(folder, ignored))
        std::printf("Results in %s/\n", displayPath(folder).c_str());
    if (result.interruptSignal != 0) return exit_status::kSignalBase + result.interruptSignal;
    return exitStatusFor(outcome);
}

void printBatchSummary(const std::vector<RunRequest>& requests,
                       const std::vector<std::string>& names, const DriverResult& result,
                       const fs::path& outDir) {
    std::size_t complete = 0;
    for (const auto& outcome : result.outcomes)
        if (outcome.kind == OutcomeKind::Completed) ++complete;
    std::printf("Results in %s/ (%zu of %zu images complete)\n",
                displayPath(fs::absolute(outDir).lexically_normal()).c_str(), complete,
                requests.size());
    std::fflush(stdout);
    if (complete == requests.size()) return;
    std::fprintf(stderr, "contour: %zu of %zu images failed:\n", requests.size() - complete,
                 requests.size());
    for (std::size_t k = 0; k < requests.size(); ++k) {
        const RunOutcome& outcome = result.outcomes[k];
        if (outcome.kind == OutcomeKind::Completed) continue;
        std::fprintf(stderr, "  %s (%s/): %s\n", displayPath(requests[k].image).c_str(),
                     displayPath(names[k]).c_str(), outcome.message.c_str());
    }
}

int runBatch(const ProgramInfo& program, const fs::path& programPath,
             const RunArguments& arguments) {
    const fs::path& outDir = *arguments.outDir;
    std::error_code error;
    fs::create_directories(outDir, error);
    if (!fs::is_directory(outDir)) {
        std::fprintf(stderr, "contour: cannot use output directory %s: %s\n",
                     quotedPath(outDir).c_str(),
                     error ? error.message().c_str() : "not a directory");
        return exit_status::kNotStarted;
    }
    const std::vector<std::string> names = uniqueWorkdirNames(arguments.images);
    std::vector<RunRequest> requests;
    for (std::size_t k = 0; k < names.size(); ++k)
        requests.push_back({arguments.images[k], outDir / names[k]});

    ConsoleReporter reporter({progressBarWanted(), true, program.results.size(), names}, stdout,
                             stderr);
    const DriverResult result = runAll(
        requests, driverOptions(program, programPath, arguments.jobs.value_or(defaultJobs())),
        reporter);
    reporter.close();
    printBatchSummary(requests, names, result, outDir);
    if (result.interruptSignal != 0) return exit_status::kSignalBase + result.interruptSignal;
    for (const auto& outcome : result.outcomes)
        if (outcome.kind != OutcomeKind::Completed) return exit_status::kBatchFailed;
    return exit_status::kSuccess;
}

int runProgramCommand(const ProgramInfo& program, int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    const ParsedRunArguments parsed = parseRunArguments(words);
    if (!parsed.arguments) return usageError(program, parsed.error);
    if (parsed.arguments->help) {
        printCommandHelp(program);
        return exit_status::kSuccess;
    }
    const auto programPath = findProgram(program.executable);
    if (!programPath) {
        const auto dir = ownDirectory();
        std::fprintf(stderr, "contour: cannot find %s beside contour%s or on PATH\n",
                     program.executable.c_str(),
                     dir ? (" (in " + displayPath(*dir) + ")").c_str() : "");
        return exit_status::kNotStarted;
    }
    return parsed.arguments->isBatch() ? runBatch(program, *programPath, *parsed.arguments)
                                       : runSingle(program, *programPath, *parsed.arguments);
}

}  // namespace

int levelsCommand(int argc, char** argv) { return runProgramCommand(levelsProgram(), argc, argv); }

int patternsCommand(int argc, char** argv) {
    return runProgramCommand(patternsProgram(), argc, argv);
}

}  // namespace contour
