# nlohmann-json for the Windows build: header-only, its headers from the build machine's (the
# include folder cmake/windows.cmake makes).
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${OSTREL_HOST_HEADERS}")
endif()
set(nlohmann_json_FOUND TRUE)
