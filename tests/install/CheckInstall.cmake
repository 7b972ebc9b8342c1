# Installs the build into a DESTDIR, checks that no installed file names the build or the source
# tree, then configures, builds and runs both examples against the installation.
#   cmake -DBUILD=<build tree> -DSOURCE=<source tree> -DWORK=<scratch folder> -P CheckInstall.cmake
set(prefix /opt/kelvane)
set(root ${WORK}/root)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(last_output "${output}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} -E env DESTDIR=${root} ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

file(GLOB_RECURSE installed LIST_DIRECTORIES false ${root}/*)
foreach(file IN LISTS installed)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(STRINGS ${file} hits REGEX "${BUILD}|${SOURCE}")
  if(hits)
    message(FATAL_ERROR "${file} names the build or source tree: ${hits}")
  endif()
endforeach()

set(installation ${root}${prefix})
foreach(example capture-app driver-module)
  run("configuring ${example}" ${CMAKE_COMMAND} -S ${SOURCE}/examples/${example} -B ${WORK}/${example}
      -G Ninja -DCMAKE_PREFIX_PATH=${installation})
  run("building ${example}" ${CMAKE_COMMAND} --build ${WORK}/${example})
endforeach()

run("scanning with the example application" ${WORK}/capture-app/capture-app ${WORK}/page.png)
if(NOT EXISTS ${WORK}/page.png)
  message(FATAL_ERROR "the example application wrote no page: ${last_output}")
endif()
run("loading the example driver" ${CMAKE_COMMAND} -E env KELVANE_DRIVER_DIR=${WORK}/driver-module
    ${WORK}/capture-app/capture-app --describe hello)
if(NOT last_output MATCHES "tag 0x7E01 = 1")
  message(FATAL_ERROR "the example driver did not show its tag:\n${last_output}")
endif()
message(STATUS "installed, and both examples built and ran against the installation")
