// The `levels` and `patterns` subcommands: turn the command line into run
// requests, hand them to the run driver with a console reporter, and turn
// the outcomes into a summary and an exit status.
#include "run_command.hpp"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch_names.hpp"
#include "cli.hpp"
#include "display_text.hpp"
#include "exit_status.hpp"
#include "options.hpp"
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
        "Standard output carries one line per result written, \"K/N PATH\" (a progress\n"
        "bar on a terminal); messages and the program's own output go to standard error.\n"
        "\n"
        "Exit status: 0 when every result was written; the program's own status when it\n"
        "failed; 1 when any image of a batch failed; 2 for a wrong command line; 3 when\n"
        "the run could not start; 4 when the program ended without writing all results;\n"
        "128+N when the program died by signal N, or the run was stopped by signal N.\n",
        program.command.c_str(), program.command.c_str(), program.executable.c_str(),
        program.resultFolder.c_str());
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
                            std::size_t maxParallel, const StopSwitch& stop) {
    DriverOptions options;
    options.program = &program;
    options.programPath = programPath;
    options.maxParallel = maxParallel;
    options.stop = &stop;
    return options;
}

int runSingle(const ProgramInfo& program, const fs::path& programPath,
              const RunArguments& arguments) {
    const fs::path workdir = arguments.workdir.value_or(".");
    const std::vector<RunRequest> requests{{arguments.images.front(), workdir, nullptr, {}}};
    const StopSwitch stop;
    ConsoleReporter reporter({progressBarWanted(),
                              false,
                              program.results.size(),
                              {arguments.images.front().filename().string()}},
                             stdout, stderr, &stop);
    const DriverResult result =
        runAll(requests, driverOptions(program, programPath, 1, stop), reporter);
    reporter.close();

    const RunOutcome& outcome = result.outcomes.front();
    std::error_code ignored;
    const fs::path folder = fs::absolute(workdir, ignored).lexically_normal() / program.resultFolder;
    if (outcome.resultsDone > 0)
        std::fprintf(stderr, "Results in %s/\n", displayPath(folder).c_str());
    if (result.interruptSignal != 0) return exit_status::kSignalBase + result.interruptSignal;
    return exitStatusFor(outcome);
}

void printBatchSummary(const std::vector<RunRequest>& requests,
                       const std::vector<std::string>& names, const DriverResult& result,
                       const fs::path& outDir) {
    std::size_t complete = 0;
    for (const auto& outcome : result.outcomes)
        if (outcome.kind == OutcomeKind::Completed) ++complete;
    std::error_code ignored;
    std::fprintf(stderr, "Results in %s/ (%zu of %zu images complete)\n",
                 displayPath(fs::absolute(outDir, ignored).lexically_normal()).c_str(), complete,
                 requests.size());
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
    if (!fs::is_directory(outDir, error)) {
        std::fprintf(stderr, "contour: cannot use output directory %s: %s\n",
                     quotedPath(outDir).c_str(),
                     error ? error.message().c_str() : "not a directory");
        return exit_status::kNotStarted;
    }
    const std::vector<std::string> names = uniqueWorkdirNames(arguments.images);
    std::vector<RunRequest> requests;
    for (std::size_t k = 0; k < names.size(); ++k)
        requests.push_back({arguments.images[k], outDir / names[k], nullptr, {}});

    const StopSwitch stop;
    ConsoleReporter reporter({progressBarWanted(), true, program.results.size(), names}, stdout,
                             stderr, &stop);
    const DriverResult result = runAll(
        requests,
        driverOptions(program, programPath, arguments.jobs.value_or(defaultJobs()), stop),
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
    if (!parsed.arguments) return cli::usageError(program.command, parsed.error);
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
    // A reader that goes away (`contour ... | head`) must not kill the front
    // end while its programs run on: a failed write stops the runs instead.
    ::signal(SIGPIPE, SIG_IGN);
    return parsed.arguments->isBatch() ? runBatch(program, *programPath, *parsed.arguments)
                                       : runSingle(program, *programPath, *parsed.arguments);
}

}  // namespace

int levelsCommand(int argc, char** argv) {
    return runProgramCommand(protocol::levelsProgram(), argc, argv);
}

int patternsCommand(int argc, char** argv) {
    return runProgramCommand(protocol::patternsProgram(), argc, argv);
}

}  // namespace contour
