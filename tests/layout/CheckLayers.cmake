# Each layer looks only down: fails when a source includes a header of a layer above it.
#   cmake -DROOT=<source tree> -P CheckLayers.cmake
#
# A rule is a folder, the includes it must not use (a regular expression over the include's text)
# and the reason. Folders that do not exist are skipped, so that the rules can name layers before
# they arrive.
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P CheckLayers.cmake")
endif()

set(bridge_folders "core|binding|proxy|stub|rio|imagefile|imagepage|scanners|native|resources")
set(runtime_headers "kelbase|keldfltn|kelsdk|kelplatform|keltiffn|kelmdln")
set(rules
  "runtime/kelbase@\"|<(keldfltn|kelsdk|kelplatform|keltiffn|kelmdln)/@kelbase is the bottom: it includes only its own and system headers"
  "runtime@\"(${bridge_folders})/|nativedriver@the runtime never includes the bridge or the framework core"
  "platform@\"(${bridge_folders})/|<(keldfltn|keltiffn|kelmdln)/@the platform stand-ins sit below the native libraries"
  "drivers@\"(${bridge_folders})/|<(keltiffn|kelmdln|kelplatform)/@driver modules see the driver-chain library and the SDK only"
  "nativedriver/core@\"(binding|proxy|stub|rio|imagefile|imagepage|scanners|native)/|<(${runtime_headers})/@the framework core knows nothing of the bridge or the native libraries"
  "nativedriver/native@\"(core|binding|proxy|stub|rio|imagefile|imagepage|scanners)/@the seam tables see only the native libraries"
  "nativedriver/binding@\"(proxy|stub|rio|imagefile|imagepage|scanners)/@the binding sits below the proxy, the stub and the subsystems"
  "nativedriver/stub@\"(proxy|imagefile|imagepage|scanners)/@the stub sits below the proxy"
  "nativedriver/rio@\"(proxy|stub|imagefile|imagepage|scanners)/@the replaceable I/O bridge sits below the document driver"
  "tools@\"(binding|stub|native|rio)/|<(kelplatform|kelsdk)/@tools use only the public API")

set(failures "")
foreach(rule IN LISTS rules)
  string(REPLACE "@" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  list(GET parts 2 reason)
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp" "${ROOT}/${folder}/*.c"
                            "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.def")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" included "${line}")
      file(RELATIVE_PATH where "${ROOT}" "${source}")
      # The file drivers work on image documents: they and the document they share alone among
      # the driver modules see the image-file library, which they link themselves.
      if(where MATCHES "^drivers/(file(writer|reader)/|common/FileDocument\\.)" AND included MATCHES "^<keltiffn/")
        continue()
      endif()
      if(included MATCHES "${forbidden}")
        string(APPEND failures "  ${where}: ${included} (${reason})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "includes that reach up a layer:\n${failures}")
endif()
message(STATUS "every layer looks only down")
