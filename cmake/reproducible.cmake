# Reproducible builds: the same sources give the same bytes, wherever they and
# the build folder lie and whenever the build runs (scripts/package relies on it,
# tests/package/reproducible.py checks it).
#
# - No build path inside the output: the source and the build folder are both
#   written as "." in debug information, in __FILE__ and wherever else the
#   compiler records a file name. Source first, build folder second, so that a
#   build folder inside the source tree maps as a whole (the compiler applies
#   the last matching map). Sanitizer reports and debug information name files
#   relative to the repository root: run gdb from there. The resource compiler
#   takes no such flag.
# - No link time inside Windows executables: the PE header's time stamp is 0.
#   Nothing in the sources reads __DATE__ or __TIME__; a build that did would
#   take them from SOURCE_DATE_EPOCH, which scripts/package sets from the commit.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>")
if(WIN32)
  add_link_options("LINKER:--no-insert-timestamp")
endif()
