# nlohmann-json for the Windows build, the same library as Debian's
# nlohmann-json3-dev on Linux: MinGW has no package of it, so its headers are
# taken from Debian's source package (cmake/debian_source_mingw.cmake). It is
# header-only: nothing is compiled, only include/ is kept. The host's
# /usr/include is not put on the cross compiler's path, where the C library's
# headers of Linux would shadow MinGW's.
#
# Defines the imported target nlohmann_json::nlohmann_json, as
# find_package(nlohmann_json) does on Linux, and NUBRIK_NLOHMANN_JSON_COPYRIGHT,
# the library's Debian copyright file.

include(${CMAKE_CURRENT_LIST_DIR}/debian_source_mingw.cmake)

function(nubrik_install_nlohmann_json source build staging target)
  file(COPY "${source}/include/nlohmann" DESTINATION "${staging}/include")
endfunction()

nubrik_debian_source_mingw(nlohmann-json3 include/nlohmann/json.hpp nubrik_install_nlohmann_json
                           prefix)

if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                                "${prefix}/include")
endif()
# For the release zip (packaging/).
set(NUBRIK_NLOHMANN_JSON_COPYRIGHT "${prefix}/share/doc/nlohmann-json3/copyright" CACHE INTERNAL
    "Debian's copyright file of the nlohmann-json that the Windows program embeds")
