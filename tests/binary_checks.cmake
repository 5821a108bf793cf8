# The real modules in dist/, checked as files (exports, imports, resources, version record).
set(GAUGE_DIST_DIR "${PROJECT_SOURCE_DIR}/dist" CACHE PATH "Folder of the real .gau modules")
set(module_bitmaps
  "orvikstab|0100 1100"
  "orvikradalt|0100 1100"
  "orvikpwrlts|0100 1100 1101 1200 1201 1300 1301 1400 1401 1500 1501 1600 1601 1700 1701 1800 1801 1900 1901 2000 2001 2400 2401 2600 2601"
  "orviktq|0100 1200 1201 1400 1401 1500 1501 1600 1601 1800 1801 1900 1901 2000 2001 2200 2201 2400 2401 2500 2501 2600 2601 2700 2701 2800 2801 2900 2901 3000 3001 3200 3201 3300 3301 3400 3401 3500 3501 3600 3601 3700 3701 3800 3801")
foreach(entry ${module_bitmaps})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 module)
  list(GET parts 1 ids)
  separate_arguments(ids)
  add_test(NAME binary.${module}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/check_module_binary.sh ${GAUGE_DIST_DIR}/${module}.gau ${ids})
endforeach()

# The real modules under Wine, as a Windows loader runs them, against the Linux host: the same
# state and picture at every preview of each gauge, and the same words for a crash (skipped
# where Wine cannot run). The faults' other paths (a hang, validate) do not depend on the gauge:
# the first gauge's test takes them.
include(${PROJECT_SOURCE_DIR}/cmake/gauge_folders.cmake)
gauge_folders(${PROJECT_SOURCE_DIR}/gauges gauge_entries)
foreach(entry IN LISTS gauge_entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 module)
  list(GET parts 1 folder)
  if(IS_DIRECTORY ${folder}/previews)
    set(damage "")
    if(GAUGE_CORE_BUILD)
      set(damage ${GAUGE_CORE_BUILD}/damage_module)
      if(NOT faults_checked AND TARGET ${module})
        list(APPEND damage $<TARGET_FILE:${module}> $<TARGET_FILE:gaugehost-runner>)
        set(faults_checked ON)
      endif()
    endif()
    add_test(NAME wine.${module}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/check_under_wine.sh ${GAUGE_DIST_DIR} ${module} ${folder} ${damage})
    set_tests_properties(wine.${module} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
  endif()
endforeach()

# The four real modules through the validator as users run it (dist/gaugehost: in
# gaugehost-runner.exe under Wine where Wine works here, else in the i386 runner), at the
# highest strictness.
add_test(NAME validate.dist
  COMMAND ${PROJECT_SOURCE_DIR}/dist/gaugehost validate ${GAUGE_DIST_DIR}/orvikstab.gau
          ${GAUGE_DIST_DIR}/orvikradalt.gau ${GAUGE_DIST_DIR}/orvikpwrlts.gau ${GAUGE_DIST_DIR}/orviktq.gau
          --strictness 10 --seed 1)

# The runner the host programs of the tests start: this build's, through the emulator where the
# test programs run through one (forced emulation), as on a machine that emulates every i386
# program.
set(gauge_test_runner $<TARGET_FILE:gaugehost-runner>)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/emulated-runner
       CONTENT "#!/bin/sh\nexec ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:gaugehost-runner> \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(gauge_test_runner ${CMAKE_BINARY_DIR}/emulated-runner)
endif()

# The host built without module code (the native core build's), with the modules in this build's
# runner.
if(GAUGE_CORE_BUILD AND TARGET gaugehost-runner)
  add_test(NAME native_host
    COMMAND ${PROJECT_SOURCE_DIR}/tests/native_host.sh ${GAUGE_CORE_BUILD}/gaugehost
            ${gauge_test_runner} ${GAUGE_DIST_DIR} $<TARGET_FILE:brokentest>)
  set_tests_properties(native_host PROPERTIES TIMEOUT 600)
endif()

# Every gauge folder's previews held to the frames stored with them (gauges/*/previews), with the
# real module of dist/ in this build's runner under the host users run (the native core
# build's). The stored folders are compared as copies in this build folder, where a difference's
# pictures stay to be looked at; a folder found later is held too, and fails until its frames
# are stored.
if(GAUGE_CORE_BUILD AND TARGET gaugehost-runner)
  foreach(entry IN LISTS gauge_entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 module)
    list(GET parts 1 folder)
    if(IS_DIRECTORY ${folder}/previews)
      add_test(NAME golden.previews.${module}
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/golden-previews.sh ${module} ${GAUGE_DIST_DIR}/${module}.gau)
      set_tests_properties(golden.previews.${module} PROPERTIES TIMEOUT 600 ENVIRONMENT
        "GAUGEHOST=${GAUGE_CORE_BUILD}/gaugehost;GAUGEHOST_RUNNER=${gauge_test_runner};GOLDEN_WORK=${CMAKE_BINARY_DIR}/golden-previews/${module}")
    endif()
    # A gauge folder's flight, stored with its script and panel (flight/options.txt, written by
    # fly --expect --update), flown as stored over the module of dist/; a difference's pictures
    # go to flight/diff.
    if(EXISTS ${folder}/flight/options.txt)
      add_test(NAME golden.flight.${module}
        COMMAND ${GAUGE_CORE_BUILD}/gaugehost fly --dir ${GAUGE_DIST_DIR} --expect ${folder}/flight)
      set_tests_properties(golden.flight.${module} PROPERTIES TIMEOUT 600 ENVIRONMENT
        "GAUGEHOST_RUNNER=${gauge_test_runner}")
    endif()
  endforeach()
endif()

# Damaged copies of the real modules through the host's commands as users run them (the native
# core build's host, each module in this build's runner): no crash, no hang (the copies are made
# by the native core build's damage_module). One test per module, each copying from its own seed.
if(GAUGE_CORE_BUILD AND TARGET gaugehost-runner)
  set(seed 1)
  foreach(module orvikstab orvikradalt orvikpwrlts orviktq)
    add_test(NAME damaged_copies.${module}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/damaged_copies.sh ${GAUGE_CORE_BUILD}/gaugehost ${GAUGE_CORE_BUILD}/damage_module
              ${GAUGE_DIST_DIR}/${module}.gau 12 ${seed})
    # COST: started first, before ctest has timed a run of its own (a fresh clone).
    set_tests_properties(damaged_copies.${module} PROPERTIES TIMEOUT 600 COST 50
                         ENVIRONMENT "GAUGEHOST_RUNNER=${gauge_test_runner}")
    math(EXPR seed "${seed} + 1")
  endforeach()
endif()

# docs/writing-a-gauge.md, every command in its order: a new gauge made, painted, built in both
# builds (its own targets only), run, validated at strictness 10, placed on a panel and served.
add_test(NAME guide.writing_a_gauge
  COMMAND ${PROJECT_SOURCE_DIR}/tests/writing_a_gauge.sh ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/dist)
set_tests_properties(guide.writing_a_gauge PROPERTIES TIMEOUT 900 COST 30)
