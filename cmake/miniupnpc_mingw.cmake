# libminiupnpc for the Windows build: MinGW has no package of it, so it is
# built from Debian's source package (cmake/debian_source_mingw.cmake) with
# its own CMake build, as a static archive.
#
# Sets MINIUPNPC_INCLUDE_DIR and MINIUPNPC_STATIC_LIBRARY, and
# NUBRIK_MINIUPNPC_COPYRIGHT, the library's Debian copyright file.

include(${CMAKE_CURRENT_LIST_DIR}/debian_source_mingw.cmake)

function(nubrik_build_miniupnpc source build staging target)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${source}" -B "${build}" -G "${CMAKE_GENERATOR}"
            -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_INSTALL_PREFIX=${staging} -DUPNPC_BUILD_STATIC=ON -DUPNPC_BUILD_SHARED=OFF
            -DUPNPC_BUILD_TESTS=OFF -DUPNPC_BUILD_SAMPLE=OFF
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${build}" OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

nubrik_debian_source_mingw(miniupnpc lib/libminiupnpc.a nubrik_build_miniupnpc prefix)
set(MINIUPNPC_INCLUDE_DIR "${prefix}/include")
set(MINIUPNPC_STATIC_LIBRARY "${prefix}/lib/libminiupnpc.a")
# For the release zip (packaging/).
set(NUBRIK_MINIUPNPC_COPYRIGHT "${prefix}/share/doc/miniupnpc/copyright" CACHE INTERNAL
    "Debian's copyright file of the libminiupnpc that the Windows program embeds")
