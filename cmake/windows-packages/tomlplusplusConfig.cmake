# toml++ for the Windows build: header-only, its headers from the build machine's (the include
# folder cmake/windows.cmake makes).
if(NOT TARGET tomlplusplus::tomlplusplus)
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
  set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "TOML_HEADER_ONLY=1"
    INTERFACE_INCLUDE_DIRECTORIES "${OSTREL_HOST_HEADERS}")
endif()
set(tomlplusplus_FOUND TRUE)
