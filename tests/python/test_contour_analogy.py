"""The Python module on NumPy arrays: its results against the programs' files
for the sample photograph, channel orders, grey arrays, array layouts it takes
without a copy and those it converts (other strides, four channels, 16-bit
and float samples: each against the programs on a file with the same pixels),
wrong values, threads, and its metadata."""
import gc
import importlib.metadata
import inspect
import os
import pathlib
import subprocess
import sys
import threading

import numpy as np
import pytest

from conftest import LEVELS_FOLDER
from image_files import read_bmp, write_png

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


def _program_level_maps(tmp_path, image):
    """The four level maps contour_levels writes for `image` saved as a PNG
    (cv2's layout: BGR, BGRA or grey; uint8 or uint16)."""
    write_png(tmp_path / "query.png", image)
    (tmp_path / "src").write_text(f"{tmp_path / 'query.png'}\n")
    done = subprocess.run([str(pathlib.Path(os.environ["CONTOUR_BIN_DIR"]) / "contour_levels")],
                          cwd=tmp_path, capture_output=True, text=True, timeout=300, check=False)
    assert done.returncode == 0, done.stderr
    return [read_bmp(tmp_path / LEVELS_FOLDER / f"ContoursL{level}.bmp") for level in range(1, 5)]


def _assert_level_maps_are(contour, image, files, **settings):
    for level, expected in enumerate(files, start=1):
        np.testing.assert_array_equal(contour.level_map(image, level, **settings), expected,
                                      err_msg=f"level {level}")


@pytest.fixture(scope="module")
def small_photo(photo):
    """A part of the photograph with contours, small enough to run the programs often."""
    part = photo[100:190, 150:270].copy()
    part.setflags(write=False)
    return part


@pytest.mark.parametrize("layout", [
    lambda image: image[..., ::-1],        # channels reversed
    lambda image: image[:, ::2],           # every other column
    lambda image: image[::-1],             # rows upside down
    lambda image: np.asfortranarray(image),
    lambda image: image.transpose(1, 0, 2),
    lambda image: image[::3, ::-2, ::-1],
], ids=["reversed channels", "column step", "negative row step", "Fortran order", "transpose",
        "every step at once"])
def test_any_strides_give_the_programs_results_for_the_same_pixels(contour, small_photo, tmp_path,
                                                                   layout):
    view = layout(small_photo)
    files = _program_level_maps(tmp_path, np.ascontiguousarray(view))
    _assert_level_maps_are(contour, view, files)
    np.testing.assert_array_equal(contour.Contours(view, 2).ranges(),
                                  contour.ranges(np.ascontiguousarray(view), 2))


def test_a_strided_grey_view_gives_the_programs_results(contour, small_photo, tmp_path):
    grey = np.ascontiguousarray(small_photo[..., 1]).T[::-1]
    _assert_level_maps_are(contour, grey, _program_level_maps(tmp_path, np.ascontiguousarray(grey)))


@pytest.mark.parametrize("alpha", ["opaque", "varied"])
def test_a_fourth_channel_is_dropped_as_reading_the_file_drops_alpha(contour, small_photo,
                                                                    tmp_path, alpha):
    rng = np.random.default_rng(4)
    plane = (np.full(small_photo.shape[:2], 255, np.uint8) if alpha == "opaque" else
             rng.integers(0, 256, small_photo.shape[:2], dtype=np.uint8))
    bgra = np.dstack([small_photo, plane])
    files = _program_level_maps(tmp_path, bgra)
    _assert_level_maps_are(contour, bgra, files)
    # The same array in RGBA order, as Pillow gives it, with rgb=True.
    rgba = np.ascontiguousarray(bgra[..., [2, 1, 0, 3]])
    for level, expected in enumerate(files, start=1):
        np.testing.assert_array_equal(contour.level_map(rgba, level, rgb=True),
                                      expected[..., ::-1], err_msg=f"level {level}")


@pytest.mark.parametrize("channels", [3, 4, 1])
def test_sixteen_bit_arrays_give_the_programs_results_for_the_16_bit_file(contour, small_photo,
                                                                        tmp_path, channels):
    """The low byte varies and must not count: the programs keep the high byte."""
    rng = np.random.default_rng(16)
    image = small_photo if channels == 3 else (
        small_photo[..., 0] if channels == 1 else
        np.dstack([small_photo, np.full(small_photo.shape[:2], 200, np.uint8)]))
    wide = image.astype(np.uint16) * 256 + rng.integers(0, 256, image.shape, dtype=np.uint16)
    files = _program_level_maps(tmp_path, wide)
    _assert_level_maps_are(contour, wide, files)
    _assert_level_maps_are(contour, image, files)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_floats_in_zero_to_one_give_the_uint8_results(contour, small_photo, dtype):
    as_float = (small_photo / dtype(255)).astype(dtype)
    np.testing.assert_array_equal(contour.ranges(as_float, 2), contour.ranges(small_photo, 2))
    np.testing.assert_array_equal(contour.pattern_image(as_float, 5),
                                  contour.pattern_image(small_photo, 5))
    np.testing.assert_array_equal(contour.Contours(as_float[..., ::-1], 1, rgb=True).votes(),
                                  contour.votes(small_photo))


def test_floats_round_to_the_nearest_byte_with_halves_to_even(contour):
    # k + 0.5 over 255 lies at a half: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2, 253.5 -> 254.
    halves = np.array([0.5, 1.5, 2.5, 253.5, 254.49, 254.5]) / 255
    expected = np.array([0, 2, 2, 254, 254, 254], np.uint8)
    # A flat image of each value: its pattern image (no contours) is the image.
    for x, byte in zip(halves, expected):
        flat = np.full((5, 5), x)
        np.testing.assert_array_equal(contour.pattern_image(flat, 0)[..., 0],
                                      np.full((5, 5), byte), err_msg=f"{x * 255}")
    np.testing.assert_array_equal(contour.pattern_image(np.array([[0.0, 1.0]]), 0)[0, :, 0],
                                  [0, 255])


@pytest.mark.parametrize("bad", [np.nan, -0.0001, 1.0001, np.inf, -np.inf])
def test_floats_outside_zero_to_one_or_nan_are_a_value_error(contour, bad):
    image = np.zeros((6, 6, 3), np.float32)
    image[4, 2, 1] = bad
    with pytest.raises(ValueError, match=r"\[0, 1\].*\(4, 2, 1\)"):
        contour.votes(image)


def test_negative_zero_is_zero(contour):
    np.testing.assert_array_equal(contour.votes(np.full((5, 5), -0.0)), np.zeros((5, 5), np.uint8))


@pytest.mark.parametrize("array", [
    np.zeros((8, 8, 3), np.float16),
    np.zeros((8, 8, 3), np.int16),
    np.zeros((8, 8, 3), np.int8),
    np.zeros((8, 8), bool),
    np.zeros((8, 8, 3), ">u2"),
    [[1, 2], [3, 4]],
], ids=["float16", "int16", "int8", "bool", "big-endian uint16", "list"])
def test_other_dtypes_are_a_type_error(contour, array):
    with pytest.raises(TypeError, match="uint8, uint16, float32 or float64"):
        contour.ranges(array, 1)


@pytest.mark.parametrize("shape", [(8,), (8, 8, 2), (8, 8, 5), (8, 8, 1), (2, 8, 8, 3), (0, 8, 3),
                                   (8, 0)])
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


def _documented_objects(contour):
    """Every public function, method and property, by name."""
    objects = {name: getattr(contour, name) for name in contour.__all__
               if callable(getattr(contour, name))}
    for name, member in vars(contour.Contours).items():
        if not name.startswith("_"):
            objects[f"Contours.{name}"] = member
    return objects


def test_every_function_method_and_property_is_documented(contour):
    objects = _documented_objects(contour)
    assert {"votes", "Contours", "Contours.pattern_mask", "Contours.shape"} <= set(objects)
    for name, documented in objects.items():
        doc = inspect.getdoc(documented) or ""
        short = name.split(".")[-1]
        assert doc.startswith(short), f"{name}: no signature line: {doc[:60]!r}"
        for section in ("Returns:", "Raises:", "Example:"):
            if name == "Contours" and section == "Returns:":
                continue
            assert section in doc, f"{name}: no {section} section"
        takes_parameters = "(" in doc.splitlines()[0] and not doc.splitlines()[0].startswith(
            (f"{short}()", f"{short}(self)"))
        if takes_parameters:
            assert "Parameters:" in doc, f"{name}: no Parameters: section"
        assert "object" not in doc.splitlines()[0], f"{name}: {doc.splitlines()[0]}"
    assert "Example:" in contour.__doc__ and "uint16" in contour.__doc__


def test_the_package_is_typed_and_its_stubs_name_what_it_exports(contour):
    import ast

    package = pathlib.Path(contour.__file__).parent
    assert (package / "py.typed").is_file()
    stubs = ast.parse((package / "__init__.pyi").read_text())
    functions = {node.name for node in stubs.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name: node for node in stubs.body if isinstance(node, ast.ClassDef)}
    constants = {node.target.id for node in stubs.body if isinstance(node, ast.AnnAssign)}
    assert functions | set(classes) | (constants - {"__version__", "__license__"}) == set(
        contour.__all__)
    methods = {node.name for node in classes["Contours"].body if isinstance(node, ast.FunctionDef)}
    assert methods - {"__init__"} == {name for name in vars(contour.Contours)
                                      if not name.startswith("_")}
    # Keyword-only settings as at run time.
    votes = next(node for node in stubs.body
                 if isinstance(node, ast.FunctionDef) and node.name == "votes")
    assert [a.arg for a in votes.args.args] == ["image", "border"]
    assert [a.arg for a in votes.args.kwonlyargs] == ["rgb", "threads"]
    with pytest.raises(TypeError):
        contour.votes(np.zeros((4, 4), np.uint8), 1, False)


@pytest.mark.parametrize("arguments", [[], ["a.png", "b.png"]], ids=["none", "two"])
def test_the_example_prints_its_usage_on_wrong_arguments(arguments):
    example = pathlib.Path(__file__).resolve().parents[2] / "examples" / "contour_example.py"
    done = subprocess.run([sys.executable, str(example), *arguments], capture_output=True,
                          text=True, timeout=60, check=False)
    assert (done.returncode, done.stderr) == (2, "usage: contour_example.py PHOTO\n")


def test_a_kernel_that_cannot_run_is_a_runtime_error_naming_the_variable(contour):
    """CONTOUR_KERNEL is read once per process, so the call runs in a new one."""
    script = ("import numpy, contour_analogy\n"
              "try:\n"
              "    contour_analogy.votes(numpy.zeros((9, 9, 3), numpy.uint8))\n"
              "except RuntimeError as error:\n"
              "    print(error)\n")
    environment = dict(os.environ, CONTOUR_KERNEL="fastest")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60, check=False, env=environment)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "CONTOUR_KERNEL=fastest: no such kernel (scalar, vector, avx2 or avx512)\n"
