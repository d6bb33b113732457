// The analogy core shared by contour_levels and contour_patterns: the hand-off
// with the front end (handoff/), the pattern bank and the fast matcher with
// the rows of both programs' results (matcher/), the row decoders (decode/),
// result files whole or absent (results/) and the one streamed pass of a run
// (run/).
#pragma once

#include "compact_luminance.hpp"
#include "contour_range.hpp"
#include "contour_ranges.hpp"
#include "fast_matcher.hpp"
#include "range_kernel_dispatch.hpp"
#include "level_rows.hpp"
#include "pattern_bank.hpp"
#include "pattern_rows.hpp"
#include "plane.hpp"
#include "query_handoff.hpp"
#include "run_report.hpp"
#include "stream_run.hpp"
#include "temporary_result.hpp"
#include "termination_cleanup.hpp"
