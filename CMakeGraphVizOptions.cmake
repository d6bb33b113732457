# What `cmake --graphviz` draws for docs/architecture.md: the project's own
# libraries and programs and how they link, without outside libraries.
set(GRAPHVIZ_GRAPH_NAME "contour")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "test_support;contour_reference;photo_like;make_.*;.*_test.*;.*_tests;fuzz_.*;floor_.*;core_only;kernel_benchmark;decode_benchmark")
