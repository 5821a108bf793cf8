# The gaugehost programs' shared parts, for the builds of any target:
#   gaugehost_embedded_source(out_var)   the built-in panel and serve's page as a generated source
#   add_gaugehost_core_program(target)   the host built without module code (every module in a
#                                        runner process), on a gaugehost_core library of the build
get_filename_component(gaugehost_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(gaugehost_embedded_source out_var)
  set(host ${gaugehost_root}/host)
  set(embedded default_panel=${gaugehost_root}/examples/panel.cfg
               web_index=${host}/commands/web/index.html
               web_script=${host}/commands/web/app.js
               web_style=${host}/commands/web/style.css
               web_frames=${host}/commands/web/frames.js
               web_icon=${host}/commands/web/icon.svg
               web_screen_page=${host}/commands/web/screen.html
               web_screen_script=${host}/commands/web/screen.js
               web_screen_style=${host}/commands/web/screen.css
               web_editor_script=${host}/commands/web/editor.js
               web_editor_style=${host}/commands/web/editor.css)
  set(inputs)
  foreach(entry ${embedded})
    string(REGEX REPLACE "^[^=]*=" "" path ${entry})
    list(APPEND inputs ${path})
  endforeach()
  string(REPLACE ";" "|" embedded_arg "${embedded}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_files.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} "-DFILES=${embedded_arg}" -DOUTPUT=${output} -P ${host}/commands/embed_files.cmake
    DEPENDS ${inputs} ${host}/commands/embed_files.cmake
    COMMENT "Embedding the built-in panel and the serve page"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()

# `serve` (Linux): cpp-httplib as Debian builds it, a shared library whose header must see the
# same features the library was built with (zlib and OpenSSL among them); OpenSSL for --tls too,
# libqrencode for the pairing address's QR code.
function(gaugehost_link_serve target)
  find_library(httplib_library cpp-httplib REQUIRED)
  find_library(zlib_library z REQUIRED)
  find_library(qrencode_library qrencode REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(Threads REQUIRED)
  target_link_libraries(${target} PUBLIC ${httplib_library} ${zlib_library} ${qrencode_library} OpenSSL::SSL
                        OpenSSL::Crypto Threads::Threads)
  set_source_files_properties(${gaugehost_root}/host/commands/serve_http.cpp
                              ${gaugehost_root}/host/commands/serve_connections.cpp TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_DEFINITIONS "CPPHTTPLIB_OPENSSL_SUPPORT;CPPHTTPLIB_ZLIB_SUPPORT;CPPHTTPLIB_BROTLI_SUPPORT")
endfunction()

function(add_gaugehost_core_program target)
  set(commands ${gaugehost_root}/host/commands)
  file(GLOB sources CONFIGURE_DEPENDS ${commands}/*.cpp)
  list(REMOVE_ITEM sources ${commands}/runner_main.cpp ${commands}/runner_command.cpp)
  # The validator's own end (options, report, binary checks, check processes): its phases run
  # in the runner program.
  foreach(name validate report binary_checks isolation)
    list(APPEND sources ${gaugehost_root}/host/validator/${name}.cpp)
  endforeach()
  gaugehost_embedded_source(embedded)
  add_executable(${target} ${sources} ${embedded})
  target_link_libraries(${target} PRIVATE gaugehost_live gaugehost_core)
  gaugehost_link_serve(${target})
endfunction()
