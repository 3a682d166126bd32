# The Windows build (mingw-w64 against a static Qt, see scripts/windows): what differs from the
# Linux one in how the programs are built and linked. The platform's own code is chosen in each
# folder's CMakeLists.txt.

# Static programs: no mingw runtime DLL (libstdc++, libgcc, winpthread) beside them, only the
# system's own.
add_link_options(-static)

# mingw's g++ 12 at -O3 (Release) warns of overlapping copies inside std::string's own
# operator+ for `"text" + string` (GCC bug 105651, a false alarm fixed in g++ 13); the Linux
# build's g++ 12 at -O2 does not. Every other warning stays on.
add_compile_options(-Wno-restrict)

# CLI11, toml++ and nlohmann-json are header-only libraries; the Windows build takes their headers from the
# build machine's Debian packages, and only them (the machine's /usr/include holds glibc's
# headers too, which must not be seen). toml++ then compiles into the program itself.
set(OSTREL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${OSTREL_HOST_HEADERS})
foreach(library CLI toml++ nlohmann)
  if(EXISTS /usr/include/${library} AND NOT EXISTS ${OSTREL_HOST_HEADERS}/${library})
    file(CREATE_LINK /usr/include/${library} ${OSTREL_HOST_HEADERS}/${library} SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM ${OSTREL_HOST_HEADERS})
set(tomlplusplus_DIR ${CMAKE_CURRENT_LIST_DIR}/windows-packages CACHE PATH
    "toml++ as the Windows build finds it: header-only, from the build machine's headers")
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/windows-packages CACHE PATH
    "nlohmann-json as the Windows build finds it: header-only, from the build machine's headers")

# Tests and the programs run under wine, in this build's own prefix; CTest starts each through
# this.
set(OSTREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${PROJECT_SOURCE_DIR}/tests/windows/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

enable_language(RC)

# The programs' icon: the 16 and 32 pixel images of ui/resources, and 48 and 256 pixel
# renderings of the SVG (the largest kept as PNG inside the icon, as Windows' own are).
find_program(OSTREL_ICOTOOL icotool)
find_program(OSTREL_RSVG_CONVERT rsvg-convert)
if(NOT OSTREL_ICOTOOL OR NOT OSTREL_RSVG_CONVERT)
  message(FATAL_ERROR "icotool (Debian package icoutils) and rsvg-convert (librsvg2-bin) make the programs' icon; run scripts/setup")
endif()
set(OSTREL_ICON_FILE ${CMAKE_BINARY_DIR}/ostrelsetcfg.ico)
set(icon_source ${PROJECT_SOURCE_DIR}/ui/resources)
add_custom_command(
  OUTPUT ${OSTREL_ICON_FILE}
  COMMAND ${OSTREL_RSVG_CONVERT} -w 48 -h 48 -o ${CMAKE_BINARY_DIR}/icon-48.png ${icon_source}/ostrelsetcfg.svg
  COMMAND ${OSTREL_RSVG_CONVERT} -w 256 -h 256 -o ${CMAKE_BINARY_DIR}/icon-256.png ${icon_source}/ostrelsetcfg.svg
  COMMAND ${OSTREL_ICOTOOL} -c -o ${OSTREL_ICON_FILE} ${icon_source}/ostrelsetcfg-16.png
          ${icon_source}/ostrelsetcfg-32.png ${CMAKE_BINARY_DIR}/icon-48.png
          --raw=${CMAKE_BINARY_DIR}/icon-256.png
  DEPENDS ${icon_source}/ostrelsetcfg.svg ${icon_source}/ostrelsetcfg-16.png ${icon_source}/ostrelsetcfg-32.png
  COMMENT "Making the programs' icon"
  VERBATIM)
add_custom_target(ostrel_windows_icon DEPENDS ${OSTREL_ICON_FILE})

# ostrel_windows_qt_files(<target>): Qt's Chinese texts (the message boxes' buttons) and the
# qt.conf that points Qt at them, compiled into the target (a static library passes them on).
set(OSTREL_QT_TRANSLATION /usr/share/qt6/translations/qtbase_zh_CN.qm)
if(NOT EXISTS ${OSTREL_QT_TRANSLATION})
  message(FATAL_ERROR "${OSTREL_QT_TRANSLATION} is missing (Debian package qt6-translations-l10n); run scripts/setup")
endif()
function(ostrel_windows_qt_files target)
  set_source_files_properties(${OSTREL_QT_TRANSLATION} PROPERTIES QT_RESOURCE_ALIAS qtbase_zh_CN.qm)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/packaging/windows/qt.conf
                              PROPERTIES QT_RESOURCE_ALIAS qt.conf)
  qt_add_resources(${target} ostrel_qt_translations PREFIX /translations
                   FILES ${OSTREL_QT_TRANSLATION})
  qt_add_resources(${target} ostrel_qt_conf PREFIX /qt/etc
                   FILES ${PROJECT_SOURCE_DIR}/packaging/windows/qt.conf)
endfunction()

# ostrel_windows_program(<target> <description> [GUI]): the icon and the version resource of one
# program; GUI ones start without a console window.
function(ostrel_windows_program target description)
  cmake_parse_arguments(P "GUI" "" "" ${ARGN})
  set(OSTREL_PROGRAM_NAME ${target})
  set(OSTREL_PROGRAM_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${OSTREL_ICON_FILE})
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} ostrel_windows_icon)
  if(P_GUI)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endfunction()

# Release programs go out without their symbol tables (they halve the size).
add_link_options($<$<CONFIG:Release>:-s>)
