// `--shard K/N` and `--list`: a batch split into N shards that together run
// each image exactly once, in the working directory the whole batch would give
// it; a listing that runs and creates nothing; and the shards' composition
// with --skip-done, --only, --format and --json.
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <set>

#include "image_codecs.hpp"
#include "batch_shard.hpp"
#include "command_runner.hpp"
#include "json_line.hpp"
#include "test_support.hpp"

namespace {

using frontendtest::CommandResult;
using frontendtest::jsonNumber;
using frontendtest::eventsOf;
using frontendtest::JsonObject;
using frontendtest::jsonLines;
using frontendtest::jsonText;
using frontendtest::linesOf;
using testsupport::TempDir;
namespace fs = std::filesystem;

void writeShardPhoto(const fs::path& file, unsigned seed) {
    fs::create_directories(file.parent_path());
    testsupport::writeImage(file, testsupport::randomImage(24, 32, CV_8UC3, seed));
}

// A batch of eight photographs: a folder tree, and one more image given as a
// file whose name the folder already uses twice ("a", and "a-2" as a natural
// name), so it must become "a-3" whichever shard runs it.
class ShardedBatch : public ::testing::Test {
protected:
    void SetUp() override {
        unsigned seed = 1;
        for (const char* name :
             {"a.png", "a-2.png", "b.png", "c.png", "d.png", "sub/a.png", "sub/e.png"})
            writeShardPhoto(root.path() / "photos" / name, seed++);
        writeShardPhoto(root.path() / "more" / "a.png", seed);
    }

    CommandResult contour(std::vector<std::string> options) const {
        std::vector<std::string> argv{"levels", "photos", "more/a.png",
                                      "--out",  "out",    "--recursive"};
        argv.insert(argv.end(), options.begin(), options.end());
        return frontendtest::runContour(argv, root.path());
    }

    // image as given -> working directory relative to out/, of the image
    // events (or listed events) with the given status ("" for any).
    std::multimap<std::string, std::string> imagesIn(const CommandResult& run,
                                                     const std::string& event,
                                                     const std::string& status = "") const {
        std::multimap<std::string, std::string> images;
        for (const auto& line : eventsOf(jsonLines(run.out), event))
            if (status.empty() || jsonText(line, "status") == status)
                images.emplace(
                    jsonText(line, "image"),
                    fs::path(jsonText(line, "workdir")).lexically_relative(out()).generic_string());
        return images;
    }

    fs::path out() const { return fs::canonical(root.path()) / "out"; }

    // What the whole batch is, worked out by hand from the names above.
    static std::multimap<std::string, std::string> wholeBatch() {
        return {{"photos/a.png", "a"},         {"photos/a-2.png", "a-2"},
                {"photos/b.png", "b"},         {"photos/c.png", "c"},
                {"photos/d.png", "d"},         {"photos/sub/a.png", "sub/a"},
                {"photos/sub/e.png", "sub/e"}, {"more/a.png", "a-3"}};
    }

    TempDir root;
};

class ShardsOfTheBatch : public ShardedBatch, public ::testing::WithParamInterface<int> {};

// Run shard by shard, the N shards do every image of the batch exactly once,
// each in the directory the whole batch gives it, and each shard runs exactly
// what its listing says.
TEST_P(ShardsOfTheBatch, RunEveryImageOnceUnderItsBatchName) {
    const int count = GetParam();
    std::multimap<std::string, std::string> done;
    for (int index = 0; index < count; ++index) {
        const std::string shard = std::to_string(index) + "/" + std::to_string(count);
        SCOPED_TRACE(shard);
        const CommandResult listed = contour({"--shard", shard, "--list", "--json"});
        ASSERT_EQ(listed.exitStatus, 0) << listed.err;
        const CommandResult run = contour({"--shard", shard, "--json", "--jobs", "2"});
        ASSERT_EQ(run.exitStatus, 0) << run.err;

        const auto ran = imagesIn(run, "image", "done");
        EXPECT_EQ(ran, imagesIn(listed, "listed"));
        EXPECT_EQ(imagesIn(run, "image").size(), ran.size()) << run.out;
        const auto summary = eventsOf(jsonLines(run.out), "summary");
        ASSERT_EQ(summary.size(), 1u);
        EXPECT_EQ(jsonNumber(summary[0], "images"), static_cast<double>(ran.size()));
        done.insert(ran.begin(), ran.end());
    }
    EXPECT_EQ(done, wholeBatch());
    for (const auto& [image, workdir] : wholeBatch())
        EXPECT_TRUE(fs::exists(out() / workdir / "contour-levels.done")) << workdir;
}

INSTANTIATE_TEST_SUITE_P(Counts, ShardsOfTheBatch, ::testing::Values(1, 2, 3, 5, 8, 13),
                         [](const ::testing::TestParamInfo<int>& testCase) {
                             std::string name = "N";
                             name += std::to_string(testCase.param);
                             return name;
                         });

// The listing of the whole batch is the batch, in its order, with tabs
// between image and working directory; and it leaves no trace.
TEST_F(ShardedBatch, ListingRunsNothingAndCreatesNothing) {
    const CommandResult listed = contour({"--list"});

    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    std::multimap<std::string, std::string> images;
    for (const auto& line : linesOf(listed.out)) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        images.emplace(line.substr(0, tab),
                       fs::path(line.substr(tab + 1)).lexically_relative(out()).generic_string());
    }
    EXPECT_EQ(images, wholeBatch());
    EXPECT_FALSE(fs::exists(root.path() / "out"));
    EXPECT_EQ(testsupport::listDir(root.path()), (std::vector<std::string>{"more", "photos"}));
    EXPECT_EQ(testsupport::listDir(root.path() / "photos" / "sub"),
              (std::vector<std::string>{"a.png", "e.png"}));
}

// Shard 0 of 2 run with --only and --format; then each listing with
// --skip-done shows only what is left, and the whole batch with --skip-done
// skips exactly shard 0's images and does the rest.
TEST_F(ShardedBatch, ComposesWithSkipDoneOnlyAndFormat) {
    const std::vector<std::string> keep{"--skip-done", "--only", "2", "--format", "png", "--json"};
    auto withShard = [&](const std::string& shard, std::vector<std::string> more) {
        std::vector<std::string> options{"--shard", shard};
        options.insert(options.end(), keep.begin(), keep.end());
        options.insert(options.end(), more.begin(), more.end());
        return contour(options);
    };
    const CommandResult first = withShard("0/2", {});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    const auto shard0 = imagesIn(first, "image", "done");
    ASSERT_FALSE(shard0.empty());
    for (const auto& [image, workdir] : shard0)
        EXPECT_EQ(testsupport::listDir(out() / workdir /
                                       "Result Contour detection 4 Levels Without Masque"),
                  (std::vector<std::string>{"ContoursL2.png"}));

    EXPECT_TRUE(imagesIn(withShard("0/2", {"--list"}), "listed").empty());
    const auto shard1 = imagesIn(withShard("1/2", {"--list"}), "listed");
    EXPECT_EQ(shard0.size() + shard1.size(), wholeBatch().size());

    const CommandResult whole = contour(keep);
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;
    EXPECT_EQ(imagesIn(whole, "image", "skipped"), shard0);
    EXPECT_EQ(imagesIn(whole, "image", "done"), shard1);
}

// A shard may get no image at all: it is no error, also with the progress
// report (no --json); the one shard that holds the image runs it.
TEST(SmallBatch, ShardsWithoutImagesSucceed) {
    TempDir root;
    writeShardPhoto(root.path() / "photos" / "only.png", 3);
    int runs = 0;
    for (int index = 0; index < 5; ++index) {
        const std::string shard = std::to_string(index) + "/5";
        SCOPED_TRACE(shard);
        const CommandResult run = frontendtest::runContour(
            {"levels", "photos", "--out", "out", "--shard", shard}, root.path());
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        runs += linesOf(run.out).size() == 4 ? 1 : 0;
    }
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(fs::exists(root.path() / "out" / "only" / "contour-levels.done"));
}

// An image that cannot be read fails in the one shard that holds it, and
// only there: that shard ends with status 1, the others with 0.
TEST(SmallBatch, AFailedImageFailsOnlyItsShard) {
    TempDir root;
    for (const unsigned k : {0u, 1u, 2u, 3u}) {
        std::string name = std::to_string(k);
        name += ".png";
        writeShardPhoto(root.path() / "photos" / name, k);
    }
    std::vector<unsigned char> png;
    codecs::encodeImage(".png", testsupport::randomImage(40, 40, CV_8UC3, 9), png);
    // Its signature makes it an image of the folder; cut short, it cannot load.
    testsupport::writeFile(root.path() / "photos" / "cut.png",
                           std::string(png.begin(), png.begin() + 60));

    int failures = 0;
    for (int index = 0; index < 3; ++index) {
        const std::string shard = std::to_string(index) + "/3";
        SCOPED_TRACE(shard);
        const CommandResult run = frontendtest::runContour(
            {"levels", "photos", "--out", "out", "--shard", shard, "--json"}, root.path());
        const auto failed = eventsOf(jsonLines(run.out), "image");
        int failedHere = 0;
        for (const auto& image : failed)
            if (jsonText(image, "status") == "failed") {
                ++failedHere;
                EXPECT_EQ(jsonText(image, "image"), "photos/cut.png");
            }
        EXPECT_EQ(run.exitStatus, failedHere > 0 ? 1 : 0) << run.err;
        failures += failedHere;
    }
    EXPECT_EQ(failures, 1);
}

// ---- refused command lines -------------------------------------------------

struct RefusedShardCase {
    std::string name;
    std::vector<std::string> options;  // after "levels photos"
};

void PrintTo(const RefusedShardCase& c, std::ostream* os) { *os << c.name; }

class RefusedShard : public ::testing::TestWithParam<RefusedShardCase> {};

// A wrong --shard or --list is a wrong command line: status 2, a message
// naming the option, and nothing created or run.
TEST_P(RefusedShard, IsAUsageErrorThatChangesNothing) {
    TempDir root;
    writeShardPhoto(root.path() / "photos" / "a.png", 1);
    std::vector<std::string> argv{"levels", "photos"};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());

    const CommandResult run = frontendtest::runContour(argv, root.path());

    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    const std::string option = GetParam().name.rfind("List", 0) == 0 ? "--list" : "--shard";
    EXPECT_NE(run.err.find(option), std::string::npos) << run.err;
    EXPECT_EQ(testsupport::listDir(root.path()), (std::vector<std::string>{"photos"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedShard,
    ::testing::Values(RefusedShardCase{"NoShards", {"--out", "out", "--shard", "0/0"}},
                      RefusedShardCase{"IndexPastCount", {"--out", "out", "--shard", "3/2"}},
                      RefusedShardCase{"IndexEqualToCount", {"--out", "out", "--shard", "2/2"}},
                      RefusedShardCase{"Letters", {"--out", "out", "--shard", "a/b"}},
                      RefusedShardCase{"CountZero", {"--out", "out", "--shard", "1/0"}},
                      RefusedShardCase{"Negative", {"--out", "out", "--shard", "-1/2"}},
                      RefusedShardCase{"NoSlash", {"--out", "out", "--shard", "1"}},
                      RefusedShardCase{"TwoSlashes", {"--out", "out", "--shard", "0/2/3"}},
                      RefusedShardCase{"Spaces", {"--out", "out", "--shard", " 0/2"}},
                      RefusedShardCase{"Empty", {"--out", "out", "--shard="}},
                      RefusedShardCase{"MissingValue", {"--out", "out", "--shard"}},
                      RefusedShardCase{"WithoutOut", {"--shard", "0/2"}},
                      RefusedShardCase{"ListWithoutOut", {"--list"}}),
    [](const ::testing::TestParamInfo<RefusedShardCase>& testCase) { return testCase.param.name; });

// ---- the rule itself ---------------------------------------------------------

struct HashCase {
    std::string bytes;
    std::uint64_t hash;
};

void PrintTo(const HashCase& c, std::ostream* os) {
    *os << '"' << c.bytes << "\" -> 0x" << std::hex << c.hash << std::dec;
}

class Fnv1a64 : public ::testing::TestWithParam<HashCase> {};

// The published FNV-1a 64-bit test values: the split of a batch must be the
// same on every machine and with every build, so the hash is checked against
// the algorithm's own reference rather than against itself.
TEST_P(Fnv1a64, MatchesTheReferenceValues) {
    EXPECT_EQ(contour::frontend::fnv1a64(GetParam().bytes), GetParam().hash);
}

INSTANTIATE_TEST_SUITE_P(Reference, Fnv1a64,
                         ::testing::Values(HashCase{"", 0xcbf29ce484222325ULL},
                                           HashCase{"a", 0xaf63dc4c8601ec8cULL},
                                           HashCase{"foobar", 0x85944171f73967e8ULL}),
                         [](const ::testing::TestParamInfo<HashCase>& testCase) {
                             return testCase.param.bytes.empty() ? std::string("NoBytes")
                                                                 : testCase.param.bytes;
                         });

struct ParseCase {
    std::string text;
    std::size_t index, count;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ShardText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ShardText, ReadsKAndN) {
    const auto shard = contour::frontend::parseShard(GetParam().text);
    ASSERT_TRUE(shard);
    EXPECT_EQ(shard->index, GetParam().index);
    EXPECT_EQ(shard->count, GetParam().count);
    EXPECT_EQ(shard->text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Accepted, ShardText,
                         ::testing::Values(ParseCase{"0/1", 0, 1}, ParseCase{"3/4", 3, 4},
                                           ParseCase{"999999/1000000", 999999, 1000000}),
                         [](const ::testing::TestParamInfo<ParseCase>& testCase) {
                             return std::to_string(testCase.param.index) + "_of_" +
                                    std::to_string(testCase.param.count);
                         });

}  // namespace
