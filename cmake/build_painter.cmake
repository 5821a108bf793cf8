# Brings the bitmap painter's build (tools/painter, for the build machine) up to date, configuring
# it the first time. Run by the gauge build at every build, as a script:
#   cmake -DSOURCE=tools/painter -DBUILD=DIR -DGENERATOR=Ninja -P build_painter.cmake
# The painter's own build then compiles only what changed, and configures itself again when a
# gauge folder was made or taken away since (its gauge list is a glob checked at every build).
# The painter is built with the build machine's compiler: none of the cross-compiling settings of
# the build that runs this reach it.
if(EXISTS ${BUILD}/CMakeCache.txt)
  # A painter build of another source tree paints another tree's gauges.
  file(STRINGS ${BUILD}/CMakeCache.txt home REGEX "^CMAKE_HOME_DIRECTORY:")
  string(REGEX REPLACE "^[^=]*=" "" home "${home}")
  file(REAL_PATH "${SOURCE}" source_real)
  if(EXISTS "${home}")
    file(REAL_PATH "${home}" home)
  endif()
  if(NOT home STREQUAL source_real)
    message(FATAL_ERROR "${BUILD} builds the painter of ${home}, not of ${source_real}: give this build a painter "
                        "folder of its own (GAUGE_PAINTER_BUILD)")
  endif()
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the bitmap painter (${SOURCE}) could not be configured in ${BUILD}")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the bitmap painter (${SOURCE}) did not build in ${BUILD}: the compiler's words above "
                      "name the paint_<folder>.cpp at fault")
endif()
