# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
                    -Werror=return-type
                    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
                    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)

if(KELVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KELVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KELVANE_THREAD_SANITIZE)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The debug build checks the standard library's preconditions (bounds of operator[], ...).
add_compile_definitions($<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)

# A native driver module: a shared object named keldrv_<name>.so in the driver directory, exporting
# only its module record.
set(KELVANE_DRIVER_EXPORTS_MAP ${PROJECT_SOURCE_DIR}/drivers/common/exports.map)
function(kelvane_add_driver name)
  add_library(keldrv_${name} MODULE ${ARGN})
  set_target_properties(keldrv_${name} PROPERTIES
    PREFIX "" OUTPUT_NAME keldrv_${name}
    LIBRARY_OUTPUT_DIRECTORY ${KELVANE_DRIVER_OUTPUT_DIRECTORY})
  target_link_libraries(keldrv_${name} PRIVATE kel_driver_sdk)
  target_link_options(keldrv_${name} PRIVATE -Wl,--version-script=${KELVANE_DRIVER_EXPORTS_MAP})
  set_property(TARGET keldrv_${name} APPEND PROPERTY LINK_DEPENDS ${KELVANE_DRIVER_EXPORTS_MAP})
endfunction()

# No path of the source or build tree in the binaries (debug information, __FILE__): installed
# files must not name the machine they were built on.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)

# Shared libraries refuse undefined symbols at link time, except in the clang fuzz build, whose
# sanitizer runtime lives in the executable. Link shared libraries with ${KELVANE_NO_UNDEFINED}.
if(KELVANE_FUZZ)
  set(KELVANE_NO_UNDEFINED "")
else()
  set(KELVANE_NO_UNDEFINED -Wl,--no-undefined)
endif()
