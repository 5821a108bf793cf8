# The host's core: everything that reads untrusted bytes or draws without calling module code
# (the module-file reader and checks, bitmap decoding, drawing, PNG/PPM, text, the script
# readers, the JSON state). It builds for any target: i386 with the rest of the host, and the
# machine's own 64-bit target for its tests and fuzzers (tests/core, tests/fuzz), which include
# this file.
#   gaugehost_core_sources   the sources, absolute
#   gaugehost_core_includes  the folders its headers are found from
#   gaugehost_core_font()    the generated readout-font source, made once per build folder
get_filename_component(gaugehost_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(gaugehost_core_sources)
foreach(name common/child_fault common/child_side common/files common/format common/module_output common/parse
             common/sandbox_policy common/supervisor common/supervisor_windows
             formats/bitmap formats/module_file_checks formats/pe_file
             protocol/call_watch protocol/gauge_model protocol/messages
             output/draw output/scale output/sprite output/state output/text
             remote/frame_loop remote/gauge_scene remote/panel remote/panel_flight remote/remote_gauge remote/runner_process
             scripts/flight_script scripts/panel_edit scripts/panel_file scripts/panel_layout scripts/play_script scripts/recording
             scripts/script_line scripts/tokens)
  list(APPEND gaugehost_core_sources ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
endforeach()
set(gaugehost_core_includes ${CMAKE_CURRENT_LIST_DIR} ${gaugehost_root})

# The readout face, embedded as a byte array generated at build time, in an object library made
# once per build (gaugehost_readout_font); out_var receives its objects.
function(gaugehost_core_font out_var)
  if(NOT TARGET gaugehost_readout_font)
    set(font_file /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf)
    set(font_source ${CMAKE_CURRENT_BINARY_DIR}/readout_font.cpp)
    add_custom_command(OUTPUT ${font_source}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${font_file} -DOUTPUT=${font_source}
              -P ${gaugehost_root}/host/output/embed_font.cmake
      DEPENDS ${font_file} ${gaugehost_root}/host/output/embed_font.cmake
      COMMENT "Embedding the readout font")
    add_library(gaugehost_readout_font OBJECT ${font_source})
    target_include_directories(gaugehost_readout_font PRIVATE ${gaugehost_root}/host)
  endif()
  set(${out_var} $<TARGET_OBJECTS:gaugehost_readout_font> PARENT_SCOPE)
endfunction()

# The live panel of `serve` (host/live: a running panel, its configuration, a running simulator's
# input with its protocol files read through expat, file watching, the page's frames and JSON):
# only in the host built for this machine, which takes it, and its tests.
function(add_gaugehost_live target)
  find_library(expat_library expat REQUIRED)
  find_package(Threads REQUIRED)
  file(GLOB live_sources CONFIGURE_DEPENDS ${gaugehost_root}/host/live/*.cpp)
  add_library(${target} STATIC ${live_sources})
  target_link_libraries(${target} PUBLIC gaugehost_core ${expat_library} Threads::Threads)
endfunction()

# A static library of the core, for the targets of the including project.
function(add_gaugehost_core target)
  gaugehost_core_font(font_objects)
  add_library(${target} STATIC ${gaugehost_core_sources} ${font_objects})
  target_include_directories(${target} PUBLIC ${gaugehost_core_includes})
  target_include_directories(${target} SYSTEM PRIVATE /usr/include/stb)
endfunction()
