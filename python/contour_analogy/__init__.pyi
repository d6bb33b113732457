# Types of contour_analogy; the documentation is in the docstrings
# (help(contour_analogy)).
from typing import Final, Union

import numpy as np
import numpy.typing as npt

# What every function takes: uint8, uint16, float32 or float64 arrays of
# shape (H, W), (H, W, 3) or (H, W, 4).
Image = Union[
    npt.NDArray[np.uint8],
    npt.NDArray[np.uint16],
    npt.NDArray[np.float32],
    npt.NDArray[np.float64],
]

__version__: Final[str]
__license__: Final[str]
PATTERNS: Final[int]
LEVELS: Final[int]
LEVELS_BORDER: Final[int]
PATTERNS_BORDER: Final[int]
MAX_THREADS: Final[int]

def grey_level_pairs() -> list[tuple[int, int]]: ...
def ranges(image: Image, border: int, *, rgb: bool = ..., threads: int = ...) -> npt.NDArray[np.uint8]: ...
def votes(image: Image, border: int = ..., *, rgb: bool = ..., threads: int = ...) -> npt.NDArray[np.uint8]: ...
def level_map(
    image: Image, level: int, border: int = ..., *, rgb: bool = ..., threads: int = ...
) -> npt.NDArray[np.uint8]: ...
def pattern_image(
    image: Image, pattern: int, border: int = ..., *, rgb: bool = ..., threads: int = ...
) -> npt.NDArray[np.uint8]: ...
def pattern_mask(
    image: Image, pattern: int, border: int = ..., *, rgb: bool = ..., threads: int = ...
) -> npt.NDArray[np.uint8]: ...

class Contours:
    def __init__(self, image: Image, border: int, *, rgb: bool = ..., threads: int = ...) -> None: ...
    @property
    def border(self) -> int: ...
    @property
    def shape(self) -> tuple[int, int]: ...
    def ranges(self) -> npt.NDArray[np.uint8]: ...
    def votes(self) -> npt.NDArray[np.uint8]: ...
    def level_map(self, level: int) -> npt.NDArray[np.uint8]: ...
    def pattern_image(self, pattern: int) -> npt.NDArray[np.uint8]: ...
    def pattern_mask(self, pattern: int) -> npt.NDArray[np.uint8]: ...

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
