"""The contours of a photograph: contour_example.py PHOTO (needs OpenCV's cv2).

cv2.imread gives blue-green-red arrays, the module's default; for the
red-green-blue arrays of Pillow or scikit-image pass rgb=True."""
import sys

if len(sys.argv) != 2:
    print("usage: contour_example.py PHOTO", file=sys.stderr)
    sys.exit(2)

import cv2  # noqa: E402 (the usage line needs neither module)
import contour_analogy as contour  # noqa: E402
photo = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
if photo is None:
    sys.exit(f"contour_example.py: cannot read '{sys.argv[1]}'")

votes = contour.votes(photo)  # 0..14 per pixel, as contour_levels counts
print("pixels with at least 4 votes:", int((votes >= 4).sum()))
cv2.imwrite("surest.png", contour.level_map(photo, 4))

matched = contour.Contours(photo, contour.PATTERNS_BORDER)  # match once, then ask
for pattern, (dark, light) in enumerate(contour.grey_level_pairs()):
    mask = matched.pattern_mask(pattern)  # 255 on this pair's contour pixels
    print(f"pair {dark}/{light}: {int((mask > 0).sum())} contour pixels")
