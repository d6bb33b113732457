// Builds the README figure from a finished run on the sample: the query
// image beside a few of the results, each with a caption, at half size.
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// An unreadable file comes back as an empty Mat, not an exception, so the caller has to test the
// tile before joining it to others.
cv::Mat captioned(const std::string& file, const std::string& caption) {
    cv::Mat image = cv::imread(file, cv::IMREAD_COLOR);
    if (image.empty()) return {};
    cv::resize(image, image, {}, 0.5, 0.5, cv::INTER_AREA);
    // The 28 extra rows form a white caption strip: a 640 x 480 input shrinks to 320 x 240 and
    // gives a 320 x 268 tile, with the text baseline at row 260.
    cv::Mat tile(image.rows + 28, image.cols, CV_8UC3, cv::Scalar::all(255));
    // The target rectangle matches the image in size and type, so copyTo writes into the tile's
    // own pixels instead of allocating a new buffer.
    image.copyTo(tile(cv::Rect(0, 0, image.cols, image.rows)));
    cv::putText(tile, caption, {6, image.rows + 20}, cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar::all(0), 1, cv::LINE_AA);
    return tile;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_figure QUERY WORKDIR OUTPUT\n");
        return 2;
    }
    const std::string workdir = argv[2];
    const std::string levels = workdir + "/Result Contour detection 4 Levels Without Masque/";
    const std::vector<std::pair<std::string, std::string>> tiles = {
        {argv[1], "query image"},
        {levels + "ContoursL1.bmp", "contour_levels: ContoursL1.bmp"},
        {levels + "ContoursL2.bmp", "contour_levels: ContoursL2.bmp"},
        {levels + "ContoursL3.bmp", "contour_levels: ContoursL3.bmp"},
    };
    std::vector<cv::Mat> row[2];
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        cv::Mat tile = captioned(tiles[k].first, tiles[k].second);
        if (tile.empty()) {
            std::fprintf(stderr, "make_figure: cannot load '%s'\n", tiles[k].first.c_str());
            return 1;
        }
        // k / 2 maps tiles 0 and 1 to the top row, 2 and 3 to the bottom; a fifth would index past
        // the array.
        row[k / 2].push_back(tile);
    }
    cv::Mat top, bottom, figure;
    // hconcat needs equal heights and vconcat equal widths, which holds when all four images share
    // one size.
    cv::hconcat(row[0], top);
    cv::hconcat(row[1], bottom);
    cv::vconcat(top, bottom, figure);
    if (!cv::imwrite(argv[3], figure)) {
        std::fprintf(stderr, "make_figure: cannot write '%s'\n", argv[3]);
        return 1;
    }
    return 0;
}
