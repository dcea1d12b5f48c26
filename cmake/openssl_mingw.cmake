# OpenSSL 3 for the Windows build, the same library as on Linux: MinGW has no
# package of it, so libssl and libcrypto are built from Debian's source package
# (cmake/debian_source_mingw.cmake) as static archives, with only what the
# program links: no shared libraries, no command-line tool, no tests, no
# loadable providers or engines.
#
# Defines the imported targets OpenSSL::Crypto and OpenSSL::SSL, as
# find_package(OpenSSL) does on Linux, visible to every room; and
# NUBRIK_OPENSSL_COPYRIGHT, the library's Debian copyright file.

include(${CMAKE_CURRENT_LIST_DIR}/debian_source_mingw.cmake)

function(nubrik_build_openssl source build staging target)
  if(target MATCHES "^x86_64")
    set(configuration mingw64)
  else()
    set(configuration mingw)
  endif()
  # The -posix compilers, as the rest of the build (cmake/toolchain-*.cmake).
  if(CMAKE_C_COMPILER)
    get_filename_component(compiler "${CMAKE_C_COMPILER}" NAME)
  else()
    set(compiler "${target}-gcc-posix")
  endif()
  string(REPLACE "${target}-" "" compiler "${compiler}")
  include(ProcessorCount)
  ProcessorCount(jobs)
  if(jobs EQUAL 0)
    set(jobs 1)
  endif()
  # Debian's pic.patch makes the 32-bit x86 assembly reach its functions
  # through an ELF GOT, which a COFF object cannot express (i686 fails to
  # assemble); taken back, that assembly is upstream's, as OpenSSL builds it
  # for MinGW. Debian's other patches stay.
  if(EXISTS "${source}/debian/patches/pic.patch")
    execute_process(COMMAND patch -R -p1 -s -i debian/patches/pic.patch
                    WORKING_DIRECTORY "${source}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  # Configured in a folder of its own, beside the sources.
  execute_process(
    COMMAND perl "${source}/Configure" ${configuration} --cross-compile-prefix=${target}-
            CC=${compiler} --prefix=${staging} --libdir=lib --release no-shared no-module
            no-engine no-tests no-ui-console no-autoload-config
    WORKING_DIRECTORY "${build}" OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "OpenSSL's Configure failed:\n${out}")
  endif()
  # The folders compiled into the library, where it would look for its
  # configuration, engines and providers, name a place on Windows that only
  # administrators may write: a path of this machine would name a folder in
  # the drive's root, which any user may create. (Configure takes "C:/..."
  # for a relative path, so they are given to make.) It loads nothing from
  # there at start-up (no-autoload-config).
  set(system_folder "C:/Program Files/Common Files/SSL")
  set(folders "OPENSSLDIR=${system_folder}" "ENGINESDIR=${system_folder}/engines-3"
              "MODULESDIR=${system_folder}/ossl-modules")
  # install_dev: the headers and the static archives, nothing else.
  execute_process(COMMAND make -j${jobs} ${folders} build_libs WORKING_DIRECTORY "${build}"
                  OUTPUT_QUIET ERROR_VARIABLE out RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Building OpenSSL failed:\n${out}")
  endif()
  execute_process(COMMAND make ${folders} install_dev WORKING_DIRECTORY "${build}"
                  OUTPUT_QUIET ERROR_VARIABLE out RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Installing OpenSSL failed:\n${out}")
  endif()
endfunction()

nubrik_debian_source_mingw(openssl lib/libssl.a nubrik_build_openssl prefix)

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(
  OpenSSL::Crypto
  PROPERTIES IMPORTED_LOCATION "${prefix}/lib/libcrypto.a"
             INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
             # What libcrypto calls in Windows: sockets (BIO), the certificate
             # stores and the system's random source; all system DLLs.
             INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;gdi32;advapi32;user32")
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(
  OpenSSL::SSL PROPERTIES IMPORTED_LOCATION "${prefix}/lib/libssl.a"
                          INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
                          INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
# For the release zip (packaging/).
set(NUBRIK_OPENSSL_COPYRIGHT "${prefix}/share/doc/openssl/copyright" CACHE INTERNAL
    "Debian's copyright file of the OpenSSL that the Windows program embeds")
