// What `contour` says about a batch, checked with stand-in programs (shell
// scripts that write results as the programs do, and print what a real
// program prints when something is wrong): names that are not UTF-8 in the
// JSON lines, a batch stopped part way, the program's own reason for a
// failure, its warnings about a damaged image, and which of its lines
// --quiet and a batch's banner leave out.
#include <signal.h>

#include <map>
#include <set>

#include "command_runner.hpp"
#include "stand_in_batch.hpp"
#include "json_line.hpp"
#include "test_support.hpp"

namespace {

using frontendtest::CommandResult;
using frontendtest::eventsOf;
using frontendtest::JsonObject;
using frontendtest::jsonLines;
using frontendtest::jsonNumber;
using frontendtest::jsonText;
using frontendtest::linesOf;
using frontendtest::kAllResults;
using frontendtest::kLevelsFolder;
using frontendtest::StandInBatch;
using testsupport::TempDir;
namespace fs = std::filesystem;

// A name's exact bytes as a JSON line gives them back: from "<key>_bytes"
// when its text could not hold them, else the text itself.
std::string exactName(const JsonObject& line, const std::string& key) {
    if (line.count(key + "_bytes") == 0) return jsonText(line, key);
    return frontendtest::decodeBase64(jsonText(line, key + "_bytes")).value_or("<not base64>");
}

// ---- names that are not UTF-8 ------------------------------------------------

// Every line is strict UTF-8 (jsonLines refuses any other), and every name
// in it, of an image, its working directory and each result, leads back to
// exactly the file or folder it stands for: two names never merge.
TEST_F(StandInBatch, NamesThatAreNotUtf8KeepTheirExactBytesInStrictJson) {
    const fs::path contour = install(kAllResults);
    const std::vector<std::string> stems{
        "\xFF",             "\xEF\xBF\xBD",     "\xED\xA0\x80",     "\xE0\x80\xAF",
        "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF0\x9F\x98\x80", "tab\there",
        "ctl\x01",          "quo\"te\\back",    "cut\xE2\x82"};
    std::vector<std::string> argv{contour.string(), "levels", "--out", "out", "--json",
                                  "--jobs", "2"};
    std::set<std::string> given;
    for (const auto& stem : stems) {
        argv.push_back(photo(stem + ".png"));
        given.insert(argv.back());
    }

    const CommandResult run = frontendtest::runCommand(argv, root.path());

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const auto lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), linesOf(run.out).size()) << "a line that a strict reader refuses";
    std::set<std::string> images;
    for (const auto& image : eventsOf(lines, "image")) {
        images.insert(exactName(image, "image"));
        EXPECT_TRUE(fs::is_directory(exactName(image, "workdir"))) << exactName(image, "workdir");
        EXPECT_EQ(jsonText(image, "status"), "done");
    }
    EXPECT_EQ(images, given);
    const auto results = eventsOf(lines, "result");
    EXPECT_EQ(results.size(), 4 * stems.size());
    for (const auto& result : results) {
        EXPECT_TRUE(fs::is_regular_file(exactName(result, "path"))) << exactName(result, "path");
        EXPECT_EQ(fs::path(exactName(result, "path")).parent_path().parent_path(),
                  fs::path(exactName(result, "workdir")));
    }

    // The listing of the same batch names the same images and directories.
    argv.push_back("--list");
    const CommandResult listing = frontendtest::runCommand(argv, root.path());
    EXPECT_EQ(listing.exitStatus, 0) << listing.err;
    std::set<std::string> listed;
    for (const auto& line : eventsOf(jsonLines(listing.out), "listed")) {
        listed.insert(exactName(line, "image"));
        EXPECT_TRUE(fs::is_directory(exactName(line, "workdir"))) << exactName(line, "workdir");
    }
    EXPECT_EQ(listed, given);
}

// ---- a batch stopped part way --------------------------------------------------

// Five images run one at a time; the second never ends by itself. Once it
// has written a result, contour is interrupted as by Ctrl+C.
class StoppedBatch : public StandInBatch {
protected:
    CommandResult runAndInterrupt(const std::vector<std::string>& options) {
        const fs::path contour = install("case $image in *slow*) result ContoursL4.bmp pass4; "
                                         "while :; do sleep 0.05; done;; esac; " +
                                         kAllResults);
        std::vector<std::string> argv{contour.string(), "levels", "--out", "out", "--jobs", "1"};
        for (const char* name : {"a.png", "b-slow.png", "c.png", "d.png", "e.png"})
            argv.push_back(photo(name));
        argv.insert(argv.end(), options.begin(), options.end());
        frontendtest::RunningCommand command(argv, root.path());
        if (!frontendtest::waitForFile(root.path() / "out" / "b-slow" / "pass4"))
            ADD_FAILURE() << "the slow image never wrote its first result";
        ::kill(command.pid(), SIGINT);
        return command.wait();
    }
};

// Images that never started are "not started", not failed; the one running
// was interrupted; the exit status still tells of the signal.
TEST_F(StoppedBatch, CountsImagesNotStartedApartFromFailuresInJson) {
    const CommandResult run = runAndInterrupt({"--json"});

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.err;
    const auto lines = jsonLines(run.out);
    std::vector<std::string> statuses;
    for (const auto& image : eventsOf(lines, "image")) {
        statuses.push_back(fs::path(jsonText(image, "workdir")).filename().string() + ":" +
                           jsonText(image, "status"));
        EXPECT_EQ(image.count("reason"), jsonText(image, "status") == "interrupted" ? 1u : 0u)
            << jsonText(image, "workdir");
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"a:done", "b-slow:interrupted",
                                                   "c:not started", "d:not started",
                                                   "e:not started"}));
    const auto summary = eventsOf(lines, "summary");
    ASSERT_EQ(summary.size(), 1u) << run.out;
    EXPECT_EQ(jsonNumber(summary[0], "images"), 5);
    EXPECT_EQ(jsonNumber(summary[0], "done"), 1);
    EXPECT_EQ(jsonNumber(summary[0], "failed"), 0);
    EXPECT_EQ(jsonNumber(summary[0], "interrupted"), 1);
    EXPECT_EQ(jsonNumber(summary[0], "not_started"), 3);
    EXPECT_EQ(jsonNumber(summary[0], "exit"), 128 + SIGINT);
}

// The console ends with one line that counts the batch, and calls nothing
// a failure.
TEST_F(StoppedBatch, EndsTheConsoleWithHowFarTheBatchGot) {
    const CommandResult run = runAndInterrupt({});

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.err;
    const auto lines = linesOf(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "contour: stopped: 1 of 5 images done, 1 interrupted, 3 not started");
    EXPECT_EQ(run.err.find("failed"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("not started:"), std::string::npos) << "one line per image never started";
    EXPECT_NE(run.err.find("b-slow: contour_levels stopped on interruption after 1 of 4 results"),
              std::string::npos)
        << run.err;
}

// A stop while results wait to be converted: the program's work on a.png
// is done, the conversions not begun are dropped, and the image was
// interrupted by the stop, not failed. The results are large enough (7
// megapixels of noise, lossless WebP, about half a second each) that some
// of the four still wait for the one worker when the stop comes, as b.png
// starts. (The images declare
// the results' size: the disk budget then has room for b.png's results
// beside a.png's, and b.png starts at once.)
TEST_F(StandInBatch, ConversionsDroppedByAStopLeaveTheImageInterrupted) {
    const fs::path contour = install(
        "case $image in *b.png) while :; do sleep 0.05; done;; esac; " + kAllResults, 2250, 3000);
    frontendtest::RunningCommand command({contour.string(), "levels", photoOfSize("a.png", 3000, 2250),
                                          photoOfSize("b.png", 3000, 2250),
                                          "--out", "out", "--jobs", "1", "--format", "webp",
                                          "--json"},
                                         root.path(), {frontendtest::codecModuleEnvironment()});
    ASSERT_TRUE(frontendtest::waitForFile(root.path() / "out" / "b"));
    ::kill(command.pid(), SIGINT);
    const CommandResult run = command.wait();

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 128 + SIGINT) << run.err;
    const auto lines = jsonLines(run.out);
    std::map<std::string, JsonObject> images;
    for (const auto& image : eventsOf(lines, "image"))
        images[fs::path(jsonText(image, "workdir")).filename()] = image;
    ASSERT_EQ(images.count("a"), 1u) << run.out;
    EXPECT_EQ(jsonText(images["a"], "status"), "interrupted") << run.out;
    EXPECT_LT(jsonNumber(images["a"], "results"), 4) << run.out;
    const auto summary = eventsOf(lines, "summary");
    ASSERT_EQ(summary.size(), 1u) << run.out;
    EXPECT_EQ(jsonNumber(summary[0], "failed"), 0) << run.out;
}

// ---- the program's own reason ----------------------------------------------------

struct ReasonCase {
    std::string name;
    std::string script;  // after the prelude, in the working directory
    std::string reason;  // of the image's JSON line; "<image>" stands for the image's path
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class FailureReason : public StandInBatch, public ::testing::WithParamInterface<ReasonCase> {};

// The reason is the program's last message of its own on standard error
// ("contour_levels: ..."), with the status and the results it got to;
// without one, what contour saw.
TEST_P(FailureReason, CarriesTheProgramsOwnMessage) {
    const fs::path contour = install(GetParam().script);
    const std::string image = photo("a.png");

    const CommandResult run = frontendtest::runCommand(
        {contour.string(), "levels", image, "--workdir", "work", "--json"}, root.path());

    ASSERT_FALSE(run.timedOut);
    const auto images = eventsOf(jsonLines(run.out), "image");
    ASSERT_EQ(images.size(), 1u) << run.out;
    EXPECT_EQ(jsonText(images[0], "status"), "failed");
    std::string reason = GetParam().reason;
    if (const auto at = reason.find("<image>"); at != std::string::npos)
        reason.replace(at, 7, image);
    EXPECT_EQ(jsonText(images[0], "reason"), reason);
    EXPECT_EQ(run.exitStatus, jsonNumber(images[0], "exit"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureReason,
    ::testing::Values(
        ReasonCase{"ItsMessage",
                   "echo \"contour_levels: cannot load query image '$image'\" >&2; exit 1",
                   "contour_levels: cannot load query image '<image>' (exit status 1, 0 of 4 "
                   "results)"},
        // Lines of others (a library), and the program's name on standard
        // output, are not its messages; the last message is the one that
        // ended the run.
        ReasonCase{"TheLastOfItsMessages",
                   "result ContoursL4.bmp pass4; echo 'contour_levels: first' >&2; "
                   "echo 'contour_levels: cannot write result image x: No space left on device' >&2; "
                   "echo 'libpng warning: noise' >&2; echo 'contour_levels: on standard output'; "
                   "exit 1",
                   "contour_levels: cannot write result image x: No space left on device "
                   "(exit status 1, 1 of 4 results)"},
        ReasonCase{"KilledAfterAMessage",
                   "result ContoursL4.bmp pass4; echo 'contour_levels: not enough memory' >&2; "
                   "kill -KILL $$",
                   "contour_levels: not enough memory (killed by signal 9 (Killed), 1 of 4 results)"},
        // A warning says the image was read, not why the run failed.
        ReasonCase{"AWarningIsNoReason",
                   "echo \"contour_levels: warning: '$image': Premature end of JPEG file\" >&2; "
                   "exit 1",
                   "contour_levels failed with exit status 1 after 0 of 4 results"},
        ReasonCase{"NoMessage", "exit 3",
                   "contour_levels failed with exit status 3 after 0 of 4 results"}),
    [](const ::testing::TestParamInfo<ReasonCase>& testCase) { return testCase.param.name; });

// ---- which of the program's lines are shown ---------------------------------------

struct ShownCase {
    std::string name;
    std::vector<std::string> options;
    bool json;
    bool quiet;
};

void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class ProgramLinesShown : public StandInBatch, public ::testing::WithParamInterface<ShownCase> {};

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Three images, two at a time. Each run prints a banner on standard output
// and a note on standard error; the run of cut.jpg also warns about its
// image. The banner is shown once per batch, the notes once per image
// unless --quiet; the warning always, marked with its image, and with
// --json it is also in that image's line.
TEST_P(ProgramLinesShown, ShowTheBannerOnceAndWarningsAlways) {
    const fs::path contour = install(
        "echo ' Banner of the stand-in '; echo 'second banner line'; "
        "echo 'contour_levels: a note of its own' >&2; "
        "case $image in *cut*) echo \"contour_levels: warning: '$image': Premature end of JPEG "
        "file\" >&2;; esac; " +
        kAllResults);
    std::vector<std::string> argv{contour.string(), "levels", "--out", "out", "--jobs", "2"};
    const std::string cut = photo("cut.jpg");
    for (const std::string& image : {cut, photo("whole.png"), photo("third.png")})
        argv.push_back(image);
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());

    const CommandResult run = frontendtest::runCommand(argv, root.path());

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::size_t perImage = GetParam().quiet ? 0 : 1;
    EXPECT_EQ(occurrences(run.err, " Banner of the stand-in "), perImage) << run.err;
    EXPECT_EQ(occurrences(run.err, "second banner line"), perImage) << run.err;
    EXPECT_EQ(occurrences(run.err, "contour_levels: a note of its own"), 3 * perImage) << run.err;
    const std::string warning = "'" + cut + "': Premature end of JPEG file";
    EXPECT_EQ(occurrences(run.err, "[cut] contour_levels: warning: " + warning), 1u) << run.err;
    EXPECT_EQ(occurrences(run.err, "warning"), 1u) << run.err;
    if (!GetParam().json) {
        EXPECT_EQ(linesOf(run.out).size(), 12u) << "the results alone on standard output";
        EXPECT_NE(run.err.find("Results in "), std::string::npos) << "contour's own lines stay";
        return;
    }
    for (const auto& image : eventsOf(jsonLines(run.out), "image")) {
        const bool isCut = jsonText(image, "image") == cut;
        EXPECT_EQ(frontendtest::jsonTexts(image, "warnings"),
                  isCut ? std::optional<std::vector<std::string>>({warning}) : std::nullopt)
            << jsonText(image, "image");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ProgramLinesShown,
    ::testing::Values(ShownCase{"Console", {}, false, false},
                      ShownCase{"ConsoleQuiet", {"-q"}, false, true},
                      ShownCase{"Json", {"--json"}, true, false},
                      ShownCase{"JsonQuiet", {"--json", "--quiet"}, true, true}),
    [](const ::testing::TestParamInfo<ShownCase>& testCase) { return testCase.param.name; });

}  // namespace
