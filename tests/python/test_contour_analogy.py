"""The Python module on NumPy arrays: its results against the programs' files
for the sample photograph, channel orders, grey arrays, array layouts it takes
without a copy and those it refuses, wrong values, threads, and its metadata."""
import gc
import importlib.metadata
import threading

import numpy as np
import pytest

RED_BGR = np.array([0, 0, 255], np.uint8)


@pytest.fixture(scope="module")
def levels_match(contour, photo):
    return contour.Contours(photo, contour.LEVELS_BORDER)


@pytest.fixture(scope="module")
def patterns_match(contour, photo):
    return contour.Contours(photo, contour.PATTERNS_BORDER)


@pytest.mark.parametrize("level", [1, 2, 3, 4])
def test_level_maps_are_contour_levels_files(contour, photo, levels_match, program_results, level):
    expected = program_results["levels"][level]
    np.testing.assert_array_equal(levels_match.level_map(level), expected)
    np.testing.assert_array_equal(contour.level_map(photo, level), expected)


@pytest.mark.parametrize("pattern", range(14))
def test_pattern_images_are_contour_patterns_files(patterns_match, program_results, pattern):
    np.testing.assert_array_equal(patterns_match.pattern_image(pattern),
                                  program_results["patterns"][pattern])


@pytest.mark.parametrize("pattern", [3, 7, 13])
def test_masks_mark_exactly_the_pixels_the_files_change_to_red(contour, photo, program_results,
                                                              pattern):
    mask = contour.pattern_mask(photo, pattern)
    assert mask.dtype == np.uint8 and mask.shape == photo.shape[:2]
    assert set(np.unique(mask)) <= {0, 255}
    file = program_results["patterns"][pattern]
    on = mask == 255
    assert on.any()
    assert (file[on] == RED_BGR).all()
    np.testing.assert_array_equal(file[~on], photo[~on])


def test_votes_count_the_patterns_of_each_range_byte(contour, photo, levels_match,
                                                     program_results):
    ranges = levels_match.ranges()
    first, end = ranges & 0x0F, ranges >> 4
    votes = levels_match.votes()
    np.testing.assert_array_equal(votes, np.where(end > first, end - first, 0))
    np.testing.assert_array_equal(contour.votes(photo), votes)
    np.testing.assert_array_equal(contour.ranges(photo, 1), ranges)
    # contour_levels paints black from 4 votes on in its level-4 map.
    black = (program_results["levels"][4] == 0).all(axis=2)
    np.testing.assert_array_equal(black, votes >= 4)


def test_rgb_and_bgr_give_the_same_contours(contour, photo, patterns_match):
    rgb = np.ascontiguousarray(photo[..., ::-1])
    from_rgb = contour.Contours(rgb, 2, rgb=True)
    np.testing.assert_array_equal(from_rgb.ranges(), patterns_match.ranges())
    np.testing.assert_array_equal(from_rgb.pattern_image(3), patterns_match.pattern_image(3)[..., ::-1])
    np.testing.assert_array_equal(contour.votes(rgb, rgb=True), contour.votes(photo))
    np.testing.assert_array_equal(contour.level_map(rgb, 1, rgb=True),
                                  contour.level_map(photo, 1)[..., ::-1])


def test_grey_arrays_are_matched_as_three_equal_channels(contour, photo):
    grey = np.ascontiguousarray(photo[..., 1])
    colour = np.repeat(grey[..., None], 3, axis=2)
    np.testing.assert_array_equal(contour.ranges(grey, 2), contour.ranges(colour, 2))
    np.testing.assert_array_equal(contour.pattern_image(grey, 5), contour.pattern_image(colour, 5))


def test_a_crop_is_taken_as_it_lies_in_memory(contour, photo):
    crop = photo[30:300, 40:500]
    assert not crop.flags.c_contiguous
    np.testing.assert_array_equal(contour.ranges(crop, 2), contour.ranges(crop.copy(), 2))
    np.testing.assert_array_equal(contour.pattern_image(crop, 2),
                                  contour.pattern_image(crop.copy(), 2))


@pytest.mark.parametrize("layout", [
    lambda image: image[..., ::-1],        # channels reversed
    lambda image: image[:, ::2],           # every other column
    lambda image: image[::-1],             # rows upside down
    lambda image: np.asfortranarray(image),
], ids=["reversed channels", "column step", "negative row step", "Fortran order"])
def test_layouts_without_packed_rows_are_refused(contour, photo, layout):
    with pytest.raises(ValueError, match="ascontiguousarray"):
        contour.votes(layout(photo))


@pytest.mark.parametrize("array", [
    np.zeros((8, 8, 3), np.float32),
    np.zeros((8, 8, 3), np.uint16),
    np.zeros((8, 8, 3), np.int8),
    np.zeros((8, 8), bool),
    [[1, 2], [3, 4]],
], ids=["float32", "uint16", "int8", "bool", "list"])
def test_other_dtypes_are_a_type_error(contour, array):
    with pytest.raises(TypeError, match="uint8"):
        contour.ranges(array, 1)


@pytest.mark.parametrize("shape", [(8,), (8, 8, 4), (8, 8, 1), (2, 8, 8, 3), (0, 8, 3), (8, 0)])
def test_other_shapes_are_a_value_error(contour, shape):
    with pytest.raises(ValueError, match="shape"):
        contour.Contours(np.zeros(shape, np.uint8), 1)


@pytest.mark.parametrize("call, message", [
    (lambda c, image: c.ranges(image, 0), "border must be 1 or 2"),
    (lambda c, image: c.votes(image, 3), "not 3"),
    (lambda c, image: c.pattern_image(image, 14), "pattern must be 0..13"),
    (lambda c, image: c.Contours(image, 2).pattern_mask(-1), "not -1"),
    (lambda c, image: c.level_map(image, 0), "level must be 1..4"),
    (lambda c, image: c.Contours(image, 1).level_map(5), "not 5"),
    (lambda c, image: c.votes(image, threads=-1), "threads"),
    (lambda c, image: c.votes(image, threads=1025), "not 1025"),
    (lambda c, image: c.Contours(image, 1, threads=2**31 - 1), "0 \\(automatic\\) to 1024"),
], ids=["border 0", "border 3", "pattern 14", "pattern -1", "level 0", "level 5", "threads",
        "threads 1025", "threads INT_MAX"])
def test_wrong_values_are_a_value_error(contour, call, message):
    with pytest.raises(ValueError, match=message):
        call(contour, np.zeros((9, 9, 3), np.uint8))


def test_two_threads_at_once_get_the_single_threaded_result(contour, photo):
    expected = contour.ranges(photo, 1, threads=1)
    results, errors = {}, []

    def match(name):
        try:
            results[name] = [contour.ranges(photo, 1) for _ in range(3)]
        except Exception as error:  # a failure in a thread must reach the test
            errors.append(error)

    threads = [threading.Thread(target=match, args=(name,)) for name in ("a", "b")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for runs in results.values():
        for ranges in runs:
            np.testing.assert_array_equal(ranges, expected)


def test_the_most_threads_give_the_single_threaded_result(contour, photo):
    image = np.ascontiguousarray(photo[:90, :70])
    assert contour.MAX_THREADS == 1024
    np.testing.assert_array_equal(contour.ranges(image, 1, threads=contour.MAX_THREADS),
                                  contour.ranges(image, 1, threads=1))


def test_results_outlive_the_object_that_made_them(contour, photo):
    matched = contour.Contours(photo.copy(), 2)
    image, mask = matched.pattern_image(5), matched.pattern_mask(5)
    del matched
    gc.collect()
    others = [contour.pattern_image(photo, p) for p in range(3)]  # memory in use again
    np.testing.assert_array_equal(image, contour.pattern_image(photo, 5))
    np.testing.assert_array_equal(mask, contour.pattern_mask(photo, 5))
    assert image.flags.writeable and len(others) == 3


@pytest.mark.parametrize("shape, strides", [
    ((1, 40, 3), (-7, 3, 1)), ((40, 1, 3), (3, 12345, 1)), ((1, 40), (999, 1)), ((40, 1), (1, -5)),
], ids=["one row", "one column", "one grey row", "one grey column"])
def test_the_stride_of_a_single_row_or_column_does_not_matter(contour, shape, strides):
    """NumPy may give a dimension of extent 1 any stride; it is never stepped."""
    base = np.arange(120, dtype=np.uint8)
    image = np.lib.stride_tricks.as_strided(base, shape=shape, strides=strides)
    np.testing.assert_array_equal(contour.votes(image), np.zeros(shape[:2], np.uint8))
    # Too thin for any contour: the pattern image is the image, grey expanded.
    colour = image if image.ndim == 3 else np.repeat(image[..., None], 3, axis=2)
    np.testing.assert_array_equal(contour.pattern_image(image, 0), colour)


def test_the_object_keeps_its_own_pixels(contour, photo):
    image = photo.copy()
    matched = contour.Contours(image, 2)
    image[:] = 7
    np.testing.assert_array_equal(matched.pattern_image(4), contour.pattern_image(photo, 4))
    assert matched.shape == photo.shape[:2] and matched.border == 2


def test_grey_level_pairs_in_pattern_order(contour):
    assert contour.grey_level_pairs() == [
        (0, 32), (0, 64), (0, 96), (0, 128), (0, 160), (0, 192), (0, 224),
        (64, 192), (64, 224), (96, 224), (128, 224), (160, 224), (192, 224), (208, 240)]
    assert contour.PATTERNS == 14 and contour.LEVELS == 4


def test_licence_is_named_in_the_metadata(contour):
    assert contour.__license__ == "MIT"
    metadata = importlib.metadata.metadata("contour_analogy")
    assert metadata["License"] == "MIT"
    assert metadata["Version"] == contour.__version__
