// The analogy core shared by contour_levels and contour_patterns: the hand-off
// with the front end, the luminance plane, the pattern bank and the matcher.
#pragma once

#include "compact_luminance.hpp"
#include "contour_range.hpp"
#include "contour_ranges.hpp"
#include "fast_matcher.hpp"
#include "luminance.hpp"
#include "pattern_bank.hpp"
#include "plane.hpp"
#include "query_handoff.hpp"
#include "result_writer.hpp"
#include "run_report.hpp"
#include "stream_run.hpp"
#include "temporary_result.hpp"
#include "termination_cleanup.hpp"
#include "template_matcher.hpp"
