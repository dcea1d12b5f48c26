# libminiupnpc for the Windows build: MinGW has no package of it, so it is
# compiled at configure time from Debian's own source package (the version
# apt offers, fetched with `apt-get source`; scripts/install-deps.sh adds the
# deb-src entry), with the cross compiler of this build, as a static archive.
# The sources and the built archive with its headers are kept outside the
# build tree, in ${XDG_CACHE_HOME:-~/.cache}/nubrik/deps/, one folder per
# version and target, so that a second build folder, a fresh configure or
# another checkout builds nothing again.
#
# Sets MINIUPNPC_INCLUDE_DIR and MINIUPNPC_STATIC_LIBRARY, and
# NUBRIK_MINIUPNPC_COPYRIGHT, the library's Debian copyright file.

function(nubrik_miniupnpc_mingw)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(cache "$ENV{XDG_CACHE_HOME}/nubrik/deps")
  else()
    set(cache "$ENV{HOME}/.cache/nubrik/deps")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE target OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

  # The version apt would fetch now: its .dsc names it.
  execute_process(COMMAND apt-get source --print-uris miniupnpc
                  OUTPUT_VARIABLE uris ERROR_QUIET)
  string(REGEX MATCH "miniupnpc_([^ ']+)\\.dsc" dsc "${uris}")
  set(version "${CMAKE_MATCH_1}")
  if(version STREQUAL "")
    # Without deb-src entries a version built before still serves.
    file(GLOB built LIST_DIRECTORIES true "${cache}/miniupnpc-*-${target}")
    if(NOT built)
      message(FATAL_ERROR "apt offers no source package of miniupnpc, which the Windows build "
                          "compiles libminiupnpc from: run scripts/install-deps.sh, which adds "
                          "the deb-src entry")
    endif()
    list(SORT built COMPARE NATURAL ORDER DESCENDING)
    list(GET built 0 prefix)
  else()
    set(prefix "${cache}/miniupnpc-${version}-${target}")
  endif()

  set(archive "${prefix}/lib/libminiupnpc.a")
  if(NOT EXISTS "${archive}")
    file(MAKE_DIRECTORY "${cache}")
    # Two build folders (or checkouts) configuring at once build it once.
    file(LOCK "${cache}/miniupnpc.lock" GUARD FUNCTION TIMEOUT 900)
  endif()
  if(NOT EXISTS "${archive}")
    message(STATUS "Building libminiupnpc ${version} for ${target} in ${cache}")
    set(download "${cache}/miniupnpc-${version}-source")
    file(GLOB dsc_file "${download}/*.dsc")
    if(NOT dsc_file)
      file(REMOVE_RECURSE "${download}")
      file(MAKE_DIRECTORY "${download}")
      execute_process(COMMAND apt-get source --download-only miniupnpc=${version}
                      WORKING_DIRECTORY "${download}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
      file(GLOB dsc_file "${download}/*.dsc")
    endif()
    # Unpacked beside the downloaded files: dpkg-source copies them into the
    # folder it unpacks into otherwise.
    set(source "${download}/${target}")
    set(build "${cache}/miniupnpc-${version}-${target}.build")
    set(staging "${cache}/miniupnpc-${version}-${target}.staging")
    file(REMOVE_RECURSE "${source}" "${build}" "${staging}")
    # Unpacked with Debian's patches applied, as Debian builds it.
    # (Its words on the .dsc's signature are said only when it fails: apt has
    # checked the files against the signed index already.)
    execute_process(COMMAND dpkg-source -x "${dsc_file}" "${source}" WORKING_DIRECTORY "${download}"
                    OUTPUT_VARIABLE unpacked ERROR_VARIABLE unpacked RESULT_VARIABLE unpack_failed)
    if(unpack_failed)
      message(FATAL_ERROR "dpkg-source could not unpack ${dsc_file}:\n${unpacked}")
    endif()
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
    # Its copyright and licence travel with every program that embeds it.
    file(COPY "${source}/debian/copyright" DESTINATION "${staging}/share/doc/miniupnpc")
    # Only a complete build gets the name the next configure looks for.
    file(RENAME "${staging}" "${prefix}")
    file(REMOVE_RECURSE "${source}" "${build}")
  endif()

  set(MINIUPNPC_INCLUDE_DIR "${prefix}/include" PARENT_SCOPE)
  set(MINIUPNPC_STATIC_LIBRARY "${archive}" PARENT_SCOPE)
  # For the release zip (packaging/).
  set(NUBRIK_MINIUPNPC_COPYRIGHT "${prefix}/share/doc/miniupnpc/copyright" CACHE INTERNAL
      "Debian's copyright file of the libminiupnpc that the Windows program embeds")
endfunction()

nubrik_miniupnpc_mingw()
