"""Contour detection by image analogy on NumPy arrays.

Every pixel's 3x3 neighbourhood is compared with the two-level example
patches of 14 grey-level pairs ("patterns", numbered 0..13; pattern p is the
file HRB<p+1>.bmp of contour_patterns). The results are exactly the pixels
that the programs contour_levels and contour_patterns write for the same
image read from a file.

Images: H x W (grey), H x W x 3 (colour, blue-green-red as cv2 gives them;
rgb=True for the red-green-blue arrays of scikit-image or Pillow) or
H x W x 4 (the fourth channel, alpha, dropped as reading a file in colour
drops it); dtype uint8, uint16 (the high byte, as the programs read a 16-bit
PNG) or float32/float64 in [0, 1] (round(x * 255), halves to even). A uint8
array whose rows are each packed is read in place; every other layout
(reversed channels, a step, a transpose) or dtype is converted once into a
new array first.

The border is 1 (as contour_levels) or 2 (as contour_patterns). threads=0
runs on OpenCV's own threads, as many as it uses; calls release the GIL.

Errors: TypeError for another dtype or a non-array; ValueError for another
shape, an empty image, a float sample outside [0, 1] or NaN, or a number out
of range; RuntimeError when CONTOUR_KERNEL forces a matching kernel that
cannot run here.

Example:
    >>> import cv2, contour_analogy as contour
    >>> photo = cv2.imread("photo.jpg")
    >>> votes = contour.votes(photo)                    # 0..14 per pixel
    >>> cv2.imwrite("surest.png", contour.level_map(photo, 4))
"""
from ._core import (
    LEVELS,
    LEVELS_BORDER,
    MAX_THREADS,
    PATTERNS,
    PATTERNS_BORDER,
    Contours,
    __license__,
    __version__,
    grey_level_pairs,
    level_map,
    pattern_image,
    pattern_mask,
    ranges,
    votes,
)

__all__ = [
    "LEVELS",
    "LEVELS_BORDER",
    "MAX_THREADS",
    "PATTERNS",
    "PATTERNS_BORDER",
    "Contours",
    "grey_level_pairs",
    "level_map",
    "pattern_image",
    "pattern_mask",
    "ranges",
    "votes",
]
