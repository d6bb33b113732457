// The reference path: the plain definitions of the results that the fast
// path must reproduce byte for byte, and the whole-image helpers that the
// tests, fuzz targets and benchmarks compare it with. Never linked into a
// program, libcontour or the Python module.
#pragma once

#include "compact_query.hpp"
#include "luminance.hpp"
#include "result_painting.hpp"
#include "saved_images.hpp"
#include "template_matcher.hpp"
#include "whole_plane_matcher.hpp"
