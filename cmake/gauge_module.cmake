# add_gauge_module(NAME SOURCES...): one gauge module from its sources and painted bitmaps.
#   Windows: NAME.gau, exporting Linkage (ordinal 1) and ImportTable (ordinal 2) and nothing else,
#            with its bitmaps and version record as resources (resources.rc in the gauge folder).
#   Linux:   NAME.so exporting the same two symbols, with its bitmaps copied beside it into
#            NAME.bitmaps/, where the test host reads them.
#
# The bitmaps are made by the build: the painter (tools/painter, built for the build machine in
# GAUGE_PAINTER_BUILD) paints the gauge's bitmaps into GAUGE_BITMAP_DIR/NAME before the module's
# resources are compiled, and again whenever the painter changed (its own build follows every
# paint_<folder>.cpp and the headers they include). A bitmap painted as before keeps its time, so
# only the modules whose art changed are built again. The painting fails, naming the gauge's
# paint_<folder>.cpp, when resources.rc lists a bitmap the painting did not paint.
set(GAUGE_PAINTER_BUILD "${CMAKE_BINARY_DIR}/painter" CACHE PATH
    "Build folder of the bitmap painter (tools/painter, built for the build machine)")
set(gauge_painter ${GAUGE_PAINTER_BUILD}/painter)
# Brought up to date at every build: the painter's own build decides what to compile, and finds a
# gauge folder made since it was configured.
add_custom_target(gauge_painter
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/tools/painter -DBUILD=${GAUGE_PAINTER_BUILD}
          -DGENERATOR=${CMAKE_GENERATOR} -P ${PROJECT_SOURCE_DIR}/cmake/build_painter.cmake
  BYPRODUCTS ${gauge_painter}
  COMMENT "Bringing the bitmap painter up to date"
  VERBATIM)

function(add_gauge_module name)
  cmake_parse_arguments(GM "" "" "SOURCES" ${ARGN})
  set(bitmaps ${GAUGE_BITMAP_DIR}/${name})
  set(rc ${CMAKE_CURRENT_SOURCE_DIR}/resources.rc)
  # The bitmaps the module carries: the files resources.rc lists.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rc})
  file(STRINGS ${rc} bitmap_lines REGEX "^[ \t]*[^ \t]+[ \t]+BITMAP[ \t]+\"[^\"]+\"")
  set(painted "")
  set(bitmap_names "")
  foreach(line IN LISTS bitmap_lines)
    string(REGEX REPLACE ".*BITMAP[ \t]+\"([^\"]+)\".*" "\\1" file "${line}")
    list(APPEND painted ${bitmaps}/${file})
    list(APPEND bitmap_names ${file})
  endforeach()
  if(NOT painted)
    message(FATAL_ERROR "${rc} lists no bitmap: a gauge carries at least its background, 0x100 BITMAP \"0100.bmp\"")
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_custom_command(OUTPUT ${painted}
    COMMAND ${gauge_painter} ${GAUGE_BITMAP_DIR} ${name} ${rc}
    DEPENDS gauge_painter ${gauge_painter} ${rc}
    COMMENT "Painting the bitmaps of ${name} (gauges/${folder}/paint_${folder}.cpp)"
    VERBATIM)
  add_custom_target(${name}_bitmaps DEPENDS ${painted})

  add_library(${name} SHARED ${GM_SOURCES})
  target_link_libraries(${name} PRIVATE gauge_framework)
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  add_dependencies(${name} ${name}_bitmaps)
  if(GAUGE_WINDOWS)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/module.def.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.def @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${painted}")
    target_sources(${name} PRIVATE ${rc} ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    set_property(SOURCE ${rc} APPEND PROPERTY COMPILE_DEFINITIONS GAUGE_FILE=\\\"${name}.gau\\\")
    set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES ${bitmaps} ${PROJECT_SOURCE_DIR}/framework/module)
    set_target_properties(${name} PROPERTIES SUFFIX ".gau")
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -s -Wl,--no-insert-timestamp)
  else()
    set_target_properties(${name} PROPERTIES SUFFIX ".so")
    # Copied whenever one is painted anew, whether or not the module is linked again.
    set(beside ${CMAKE_CURRENT_BINARY_DIR}/${name}.bitmaps)
    list(TRANSFORM bitmap_names PREPEND ${beside}/ OUTPUT_VARIABLE copies)
    add_custom_command(OUTPUT ${copies}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${beside}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${painted} ${beside}
      DEPENDS ${painted}
      VERBATIM)
    add_custom_target(${name}_bitmaps_beside DEPENDS ${copies})
    add_dependencies(${name} ${name}_bitmaps_beside)
  endif()
endfunction()
