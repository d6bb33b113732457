"""contour_analogy.votes against cv2.Canny, in one process, warm.

The question a user asks: how much more does a contour map by image analogy
cost than OpenCV's edge detector on the same photograph? Both run on a 6 Mpx
photograph with their default threads: votes(bgr) (which makes its own
luminance) against cv2.Canny(grey, 50, 150) on the photograph's grey
plane (made once, outside the timing, as a Canny user would have it). The
runs are paired and alternate in order (votes first, then Canny first), so
that a slow spell of a shared machine falls on both sides of a pair; the
figure is the median of the pairs' ratios. Then each alone, call after call,
as a loop over photographs calls it: there the allocator's state decides
whether a call's buffers are fresh pages, which on a virtual machine cost
more than the matching.

The photograph: the synthetic one of bench/photo_like (make_photo, from the
build tree), or --photo FILE scaled up to the size asked (cubic).

Usage: votes_vs_canny.py BUILD_DIR [--photo FILE] [--megapixels 6] [--pairs 30]"""
import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time


def synthetic_photo(build, width, height):
    with tempfile.TemporaryDirectory() as scratch:
        path = pathlib.Path(scratch) / "photo.png"
        subprocess.run([str(build / "bench" / "make_photo"), str(path), str(width), str(height)],
                       check=True)
        return cv2.imread(str(path), cv2.IMREAD_COLOR)


def scaled_photo(path, width, height):
    image = cv2.imread(str(path), cv2.IMREAD_COLOR)
    if image is None:
        sys.exit(f"votes_vs_canny.py: cannot read '{path}'")
    return cv2.resize(image, (width, height), interpolation=cv2.INTER_CUBIC)


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path, help="the build tree (python/, bench/make_photo)")
    parser.add_argument("--photo", type=pathlib.Path, help="a photograph, scaled to the size")
    parser.add_argument("--megapixels", type=float, default=6.0)
    parser.add_argument("--pairs", type=int, default=30)
    parser.add_argument("--warm", type=int, default=3, help="untimed runs of each first")
    options = parser.parse_args()
    if options.megapixels <= 0 or options.pairs < 1 or options.warm < 0:
        parser.error("--megapixels must be positive, --pairs at least 1, --warm at least 0")

    sys.path.insert(0, str(options.build / "python"))
    import contour_analogy as contour

    width = max(3, round((options.megapixels * 1e6 * 3 / 2) ** 0.5))
    height = max(3, round(width * 2 / 3))
    photo = (scaled_photo(options.photo, width, height) if options.photo
             else synthetic_photo(options.build, width, height))
    grey = cv2.cvtColor(photo, cv2.COLOR_BGR2GRAY)

    def votes():
        contour.votes(photo)

    def canny():
        cv2.Canny(grey, 50, 150)

    for _ in range(options.warm):
        votes()
        canny()
    ratios, votes_times, canny_times = [], [], []
    for pair in range(options.pairs):
        if pair % 2 == 0:
            v, c = timed(votes), timed(canny)
        else:
            c, v = timed(canny), timed(votes)
        votes_times.append(v)
        canny_times.append(c)
        ratios.append(v / c)

    # Then each alone, call after call, as a loop over photographs runs it:
    # nothing else's allocations in between, so each call's memory comes as
    # the allocator has it then (in pairs, Canny's freed buffers serve votes).
    votes_alone = [timed(votes) for _ in range(options.pairs)]
    canny_alone = [timed(canny) for _ in range(options.pairs)]

    print(f"photograph: {width} x {height} ({width * height / 1e6:.1f} Mpx), "
          f"{'from ' + str(options.photo) if options.photo else 'synthetic (make_photo)'}")
    print(f"threads: OpenCV {cv2.getNumThreads()}; contour_analogy {contour.__version__}")
    print(f"votes(bgr):             median {statistics.median(votes_times) * 1e3:.2f} ms")
    print(f"cv2.Canny(grey, 50, 150): median {statistics.median(canny_times) * 1e3:.2f} ms")
    print(f"votes / Canny: median ratio {statistics.median(ratios):.3f} over {options.pairs} pairs "
          f"(quartiles {statistics.quantiles(ratios, n=4)[0]:.3f} .. "
          f"{statistics.quantiles(ratios, n=4)[2]:.3f})" if options.pairs > 1 else
          f"votes / Canny: ratio {ratios[0]:.3f} (one pair)")
    print(f"in a row, {options.pairs} calls each: votes median {statistics.median(votes_alone) * 1e3:.2f} ms, "
          f"Canny median {statistics.median(canny_alone) * 1e3:.2f} ms, ratio "
          f"{statistics.median(votes_alone) / statistics.median(canny_alone):.3f}")


if __name__ == "__main__":
    try:
        import cv2
    except ImportError:
        sys.exit("votes_vs_canny.py needs OpenCV's Python module (Debian: python3-opencv)")
    main()
