// The route of a run's query image through the row pipeline, with its
// refusals and its one retry.
//
// Why a retry: libspng and libjpeg judge some files more strictly than
// OpenCV's decoders (loadImage does the same for the whole image). Rows that
// are written cannot be taken back, so when a row decoder fails part way the
// whole pass is dropped, its temporary files removed, and the file is
// decoded again from the start by cv::imread and streamed from that image.
// A refusal for a limit is final.
#include "stream_run.hpp"

#include <new>
#include <optional>

#include "image_codecs.hpp"
#include "image_loading.hpp"
#include "opened_image.hpp"
#include "mat_rows.hpp"
#include "prefetched_rows.hpp"
#include "range_kernel_dispatch.hpp"
#include "streamed_results.hpp"

namespace analogy {

namespace {

enum class Pass { Written, Failed, Refused };

struct Stream {
    const std::vector<StreamedResult>& results;
    RowMatching matching;
    std::vector<std::string> paths;
    std::vector<ResultRowMaker> makers;
};

// Commits every result in order, each followed by its marker.
void commitThenMark(RunReport& report, const Stream& stream, StreamedResults& written) {
    for (std::size_t k = 0; k < stream.results.size(); ++k) {
        const bool saved = written.commit(k);
        reportSaveThenMark(report, saved, stream.results[k].imagePath, stream.results[k].marker);
    }
}

// One pass over `rows` into fresh temporary files; the files are committed
// only when every row was decoded, and removed otherwise. What the decoder
// said of a damaged but decodable file is told before the first marker, so
// that a front end has it before it reports any result of the image.
Pass streamPass(RunReport& report, const std::string& QUERY_IMAGE, const Stream& stream,
                RowDecoder& rows) {
    StreamedResults written(stream.paths, rows.header().width, rows.header().height);
    if (!streamRows(rows, stream.matching, stream.makers, written))
        return rows.refusedByLimit() ? Pass::Refused : Pass::Failed;
    if (const std::string warning = rows.warning(); !warning.empty())
        report.warn("'" + QUERY_IMAGE + "': " + warning);
    commitThenMark(report, stream, written);
    return Pass::Written;
}

void refuse(RunReport& report, const std::string& QUERY_IMAGE, const std::string& reason) {
    report.fail("cannot load query image '" + QUERY_IMAGE + "': " + reason);
}

void streamQuery(RunReport& report, const std::string& QUERY_IMAGE, const Stream& stream) {
    const auto opened = openImageFile(QUERY_IMAGE);
    if (!opened) {
        report.fail("cannot load query image '" + QUERY_IMAGE + "'");
        return;
    }
    DecoderChoice choice = chooseDecoder(opened->name);
    if (const auto refusal = earlyRefusal(choice)) return refuse(report, QUERY_IMAGE, *refusal);
    if (choice.route == DecodeRoute::Rows) {
        PrefetchedRows rows(std::move(choice.rows));
        const Pass pass = streamPass(report, QUERY_IMAGE, stream, rows);
        if (pass == Pass::Written) return;
        if (pass == Pass::Refused) return refuse(report, QUERY_IMAGE, rows.error());
    }
    std::string warning;
    cv::Mat image = decodeColourImage(*opened, &warning);
    if (image.empty()) {
        report.fail("cannot load query image '" + QUERY_IMAGE + "'");
        return;
    }
    // A header that only cv::imread reads is judged once the image is there.
    if (const auto refusal = resultSizeRefusal({image.cols, image.rows}))
        return refuse(report, QUERY_IMAGE, *refusal);
    MatRows rows(std::move(image), std::move(warning));
    streamPass(report, QUERY_IMAGE, stream, rows);
}

}  // namespace

void acceptAndStream(RunReport& report, const std::string& resultFolder,
                     const std::vector<std::string>& resultFiles, int size,
                     const std::vector<StreamedResult>& results, RowMatcher match) {
    const auto QUERY_IMAGE = acceptRequest(report, resultFolder, resultFiles);
    if (!QUERY_IMAGE) return;
    try {
        // A kernel forced by the environment that cannot run here ends the
        // run before any file is made.
        chosenRangeKernel();
        Stream stream{results, {size, patternThresholds(initPatternBank()), match}, {}, {}};
        for (const StreamedResult& result : results) {
            stream.paths.push_back(result.imagePath);
            stream.makers.push_back(result.rows);
        }
        streamQuery(report, *QUERY_IMAGE, stream);
    } catch (const std::bad_alloc&) {
        report.fail("not enough memory to match '" + *QUERY_IMAGE + "'");
    } catch (const RangeKernelUnavailable& unavailable) {
        report.fail(unavailable.what());
    } catch (const codecs::ModuleUnavailable& unavailable) {
        // Only a file that no row decoder takes needs the codecs.
        refuse(report, *QUERY_IMAGE, unavailable.what());
    }
}

}  // namespace analogy
