# Which folders under gauges/ are gauges, and which module each builds: the one rule the build,
# the painter, the tests and scripts/gauge-folders.sh all read, so a gauge is found by its folder
# alone. Every folder under gauges/ is a gauge and must hold the files below; one that lacks a
# file stops the configure rather than being painted and never built (or built and never painted).
#
# gauge_folders(GAUGES_DIR OUT): OUT gets one "MODULE|FOLDER" entry per folder, in name order.
# As a script (cmake -DGAUGES_DIR=... -P gauge_folders.cmake) it prints "MODULE FOLDER" lines.
# previews is a folder: a folder per preview, each with its options.txt (scripts/golden-previews.sh).
set(GAUGE_FOLDER_FILES CMakeLists.txt README.md resources.rc previews)

function(gauge_folders gauges_dir out)
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB entries LIST_DIRECTORIES true ${gauges_dir}/*)
  else()
    # Checked again at every build, so a new folder reconfigures without a cache edit.
    file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true ${gauges_dir}/*)
  endif()
  list(SORT entries)
  set(found "")
  foreach(folder IN LISTS entries)
    if(NOT IS_DIRECTORY ${folder})
      continue()
    endif()
    get_filename_component(base ${folder} NAME)
    # The painter finds a gauge's art by this file name (docs/writing-a-gauge.md).
    foreach(file IN LISTS GAUGE_FOLDER_FILES ITEMS paint_${base}.cpp)
      if(NOT EXISTS ${folder}/${file})
        list(JOIN GAUGE_FOLDER_FILES ", " expected)
        message(FATAL_ERROR "gauge folder ${folder} has no ${file}: every folder under gauges/ is a "
                            "gauge and holds ${expected} and paint_${base}.cpp "
                            "(scripts/new-gauge.sh makes one, docs/writing-a-gauge.md tells what each holds)")
      endif()
    endforeach()
    file(STRINGS ${folder}/CMakeLists.txt call REGEX "^add_gauge_module\\(")
    if(NOT call MATCHES "^add_gauge_module\\(([a-z][a-z0-9_]*)[ )]")
      message(FATAL_ERROR "${folder}/CMakeLists.txt has no line starting add_gauge_module(NAME ...) "
                          "with a module name of lower-case letters, digits and _")
    endif()
    list(APPEND found "${CMAKE_MATCH_1}|${folder}")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  gauge_folders("${GAUGES_DIR}" entries)
  set(text "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" " " line "${entry}")
    string(APPEND text "${line}\n")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${text}")
endif()
