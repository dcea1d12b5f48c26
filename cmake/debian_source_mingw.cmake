# Libraries that MinGW has no package of are compiled at configure time from
# Debian's own source packages (the version apt offers, fetched with
# `apt-get source`; scripts/install-deps.sh adds the deb-src entry), with the
# cross compiler of this build, as static archives. The sources and the built
# archives with their headers are kept outside the build tree, in
# ${XDG_CACHE_HOME:-~/.cache}/nubrik/deps/, one folder per package, version
# and target, so that a second build folder, a fresh configure or another
# checkout builds nothing again.
#
# nubrik_debian_source_mingw(<package> <built file> <builder> <prefix variable>)
#   <built file>: a file relative to the prefix that exists once the library
#   is built (its archive). <builder>: a function called as
#   <builder>(<unpacked source> <scratch build folder> <install prefix>
#   <target triplet>) that builds and installs there. Sets <prefix variable>
#   in the caller to the folder with include/ and lib/, whose
#   share/doc/<package>/copyright is Debian's copyright file.

function(nubrik_debian_source_mingw package built_file builder out_prefix)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(cache "$ENV{XDG_CACHE_HOME}/nubrik/deps")
  else()
    set(cache "$ENV{HOME}/.cache/nubrik/deps")
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE target OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

  # The version apt would fetch now: its .dsc names it (the file's name, after
  # its address, where a "~" is not written "%7e").
  execute_process(COMMAND apt-get source --print-uris ${package}
                  OUTPUT_VARIABLE uris ERROR_QUIET)
  string(REGEX MATCH "' ${package}_([^ ]+)\\.dsc " dsc "${uris}")
  set(version "${CMAKE_MATCH_1}")
  if(version STREQUAL "")
    # Without deb-src entries a version built before still serves.
    file(GLOB built LIST_DIRECTORIES true "${cache}/${package}-*-${target}")
    if(NOT built)
      message(FATAL_ERROR "apt offers no source package of ${package}, which the Windows build "
                          "compiles from its source: run scripts/install-deps.sh, which adds "
                          "the deb-src entry")
    endif()
    list(SORT built COMPARE NATURAL ORDER DESCENDING)
    list(GET built 0 prefix)
  else()
    set(prefix "${cache}/${package}-${version}-${target}")
  endif()

  if(NOT EXISTS "${prefix}/${built_file}")
    file(MAKE_DIRECTORY "${cache}")
    # Two build folders (or checkouts) configuring at once build it once;
    # the other target's build may go on meanwhile.
    file(LOCK "${cache}/${package}-${target}.lock" GUARD FUNCTION TIMEOUT 3600)
  endif()
  if(NOT EXISTS "${prefix}/${built_file}")
    message(STATUS "Building ${package} ${version} for ${target} in ${cache}")
    set(download "${cache}/${package}-${version}-source")
    # The download is shared by the targets, and fetched once.
    file(LOCK "${cache}/${package}-source.lock" TIMEOUT 900)
    file(GLOB dsc_file "${download}/*.dsc")
    if(NOT dsc_file)
      file(REMOVE_RECURSE "${download}")
      file(MAKE_DIRECTORY "${download}")
      execute_process(COMMAND apt-get source --download-only ${package}=${version}
                      WORKING_DIRECTORY "${download}" OUTPUT_QUIET RESULT_VARIABLE failed)
      file(GLOB dsc_file "${download}/*.dsc")
    endif()
    file(LOCK "${cache}/${package}-source.lock" RELEASE)
    if(NOT dsc_file)
      message(FATAL_ERROR "apt-get source --download-only ${package}=${version} failed")
    endif()
    # Unpacked beside the downloaded files: dpkg-source copies them into the
    # folder it unpacks into otherwise.
    set(source "${download}/${target}")
    set(build "${cache}/${package}-${version}-${target}.build")
    set(staging "${cache}/${package}-${version}-${target}.staging")
    file(REMOVE_RECURSE "${source}" "${build}" "${staging}")
    # Unpacked with Debian's patches applied, as Debian builds it.
    # (Its words on the .dsc's signature are said only when it fails: apt has
    # checked the files against the signed index already.)
    execute_process(COMMAND dpkg-source -x "${dsc_file}" "${source}" WORKING_DIRECTORY "${download}"
                    OUTPUT_VARIABLE unpacked ERROR_VARIABLE unpacked RESULT_VARIABLE unpack_failed)
    if(unpack_failed)
      message(FATAL_ERROR "dpkg-source could not unpack ${dsc_file}:\n${unpacked}")
    endif()
    file(MAKE_DIRECTORY "${build}")
    cmake_language(CALL ${builder} "${source}" "${build}" "${staging}" "${target}")
    # Its copyright and licence travel with every program that embeds it.
    file(COPY "${source}/debian/copyright" DESTINATION "${staging}/share/doc/${package}")
    # Only a complete build gets the name the next configure looks for.
    file(RENAME "${staging}" "${prefix}")
    file(REMOVE_RECURSE "${source}" "${build}")
  endif()

  set(${out_prefix} "${prefix}" PARENT_SCOPE)
endfunction()
