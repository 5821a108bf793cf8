# add_gauge_module(NAME SOURCES...): one gauge module from its sources and painted bitmaps.
#   Windows: NAME.gau, exporting Linkage (ordinal 1) and ImportTable (ordinal 2) and nothing else,
#            with its bitmaps and version record as resources (resources.rc in the gauge folder).
#   Linux:   NAME.so exporting the same two symbols, with its bitmaps copied beside it into
#            NAME.bitmaps/, where the test host reads them.
function(add_gauge_module name)
  cmake_parse_arguments(GM "" "" "SOURCES" ${ARGN})
  set(bitmaps ${GAUGE_BITMAP_DIR}/${name})
  add_library(${name} SHARED ${GM_SOURCES})
  target_link_libraries(${name} PRIVATE gauge_framework)
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  if(GAUGE_WINDOWS)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/module.def.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.def @ONLY)
    file(GLOB bitmap_files ${bitmaps}/*.bmp)
    set(rc ${CMAKE_CURRENT_SOURCE_DIR}/resources.rc)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${bitmap_files}")
    target_sources(${name} PRIVATE ${rc} ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    set_property(SOURCE ${rc} APPEND PROPERTY COMPILE_DEFINITIONS GAUGE_FILE=\\\"${name}.gau\\\")
    set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES ${bitmaps} ${PROJECT_SOURCE_DIR}/framework/module)
    set_target_properties(${name} PROPERTIES SUFFIX ".gau")
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -s -Wl,--no-insert-timestamp)
  else()
    set_target_properties(${name} PROPERTIES SUFFIX ".so")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${bitmaps} $<TARGET_FILE_DIR:${name}>/${name}.bitmaps)
  endif()
endfunction()
