# Installing (cmake --install) and the Debian package (cpack -G DEB, or the
# "package" target).
#
# The programs find their own files beside the executable first, then in
# <prefix>/share/quorvane, found from bin/ as ../share/quorvane: the folders
# below are fixed so that an installed tree can be moved as a whole.

install(TARGETS mevolt-convert mevolt-info mevolt-libs RUNTIME DESTINATION bin)
# The built-in conversion presets, for the window and mevolt-convert alike.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/presets DESTINATION share/quorvane FILES_MATCHING PATTERN "*.json")
if(TARGET quorvane)
  install(TARGETS quorvane RUNTIME DESTINATION bin)
  install(FILES ${PROJECT_SOURCE_DIR}/src/app/skin/默认.skn DESTINATION share/quorvane)
  install(FILES ${PROJECT_SOURCE_DIR}/data/quorvane.desktop DESTINATION share/applications)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/hicolor DESTINATION share/icons)
  # The window's help page shows the README with its pictures.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/quorvane)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION share/doc/quorvane FILES_MATCHING PATTERN "*.png")
endif()
# The PNG icons are kept in the repository; after a change to the SVG,
# `cmake --build <build> --target quorvane_icons` draws them again (needs qt6-svg-dev).
if(TARGET quorvane)
  find_package(Qt6Svg QUIET)
endif()
if(TARGET Qt6::Svg)
  add_executable(render_icons EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/data/icons/render_icons.cpp)
  target_link_libraries(render_icons PRIVATE Qt6::Gui Qt6::Svg)
  add_custom_target(quorvane_icons
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:render_icons>
            ${PROJECT_SOURCE_DIR}/data/icons/hicolor/scalable/apps/quorvane.svg ${PROJECT_SOURCE_DIR}/data/icons/hicolor
            16 32 48 64 128 256
    VERBATIM)
endif()
# The manual pages and the shells' completion are made at build time from
# the programs' own help texts, the completion where each shell looks for it.
foreach(page mevolt-convert mevolt-info mevolt-libs quorvane)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION share/man/man1)
  install(FILES ${CMAKE_BINARY_DIR}/completions/bash/${page} DESTINATION share/bash-completion/completions)
  install(FILES ${CMAKE_BINARY_DIR}/completions/zsh/_${page} DESTINATION share/zsh/vendor-completions)
  install(FILES ${CMAKE_BINARY_DIR}/completions/fish/${page}.fish DESTINATION share/fish/vendor_completions.d)
endforeach()

# The version's date, for the software centres' entry and the changelog: the
# date of the sources' last commit, so that a build of the same sources says
# the same; today's outside a git checkout.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%cs
                OUTPUT_VARIABLE MEVOLT_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%cD
                OUTPUT_VARIABLE MEVOLT_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT rc EQUAL 0 OR MEVOLT_RELEASE_DATE STREQUAL "")
  string(TIMESTAMP MEVOLT_RELEASE_DATE "%Y-%m-%d" UTC)
  string(TIMESTAMP MEVOLT_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
# The copyright and the changelog, as Debian has them for every package.
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(mevolt_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION share/doc/quorvane)
if(TARGET quorvane)
  # The software centres' entry, and "Convert with Quorvane" in KDE's file
  # managers (the desktop entry has the same action for launchers).
  configure_file(${PROJECT_SOURCE_DIR}/data/org.example.quorvane.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/data/org.example.quorvane.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/data/org.example.quorvane.metainfo.xml DESTINATION share/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/data/kde/quorvane-convert.desktop DESTINATION share/kio/servicemenus)
endif()

# The package's run-time dependencies. The linked libraries (Qt 6, the C and
# C++ runtimes) are found by dpkg-shlibdeps when the package is made. The
# codec libraries are opened at run time, so no linker records them: their
# packages are looked up here from the file names the loader opens, the
# names it is built with (lib<name>.so.<major version of the headers>).
find_program(MEVOLT_DPKG_QUERY dpkg-query)
if(NOT MEVOLT_DPKG_QUERY)
  message(STATUS "dpkg-query not found: no Debian package can be made on this system")
  return()
endif()

# <package> (>= <installed version without the Debian revision>) into AOut.
function(mevolt_versioned_dependency APackage AOut)
  execute_process(COMMAND ${MEVOLT_DPKG_QUERY} -W -f=\${Version} ${APackage}
                  OUTPUT_VARIABLE version RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR version STREQUAL "")
    message(FATAL_ERROR "The package ${APackage}, which Quorvane needs at run time, is not installed: "
                        "install it (apt-get install ${APackage}) to build the Debian package.")
  endif()
  string(REGEX REPLACE "-[^-]*$" "" upstream "${version}")
  set(${AOut} "${APackage} (>= ${upstream})" PARENT_SCOPE)
endfunction()

set(MEVOLT_RUNTIME_DEPENDS "")
foreach(lib avcodec avdevice avfilter avformat avutil swresample swscale)
  string(REGEX MATCH "^[0-9]+" major "${LAV_HEADERS_lib${lib}_VERSION}")
  set(soname lib${lib}.so.${major})
  execute_process(COMMAND ${MEVOLT_DPKG_QUERY} -S "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/${soname}"
                  OUTPUT_VARIABLE owners RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR owners STREQUAL "")
    message(FATAL_ERROR "No installed package holds ${soname} (/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/${soname}), "
                        "which the programs load at run time: install the FFmpeg ${LAV_HEADERS_lib${lib}_VERSION} "
                        "run-time library (the package lib${lib}${major}) to build the Debian package.")
  endif()
  # "libavcodec59:amd64: /usr/lib/..."
  string(REGEX MATCH "^[^:,]+" package "${owners}")
  mevolt_versioned_dependency(${package} dependency)
  list(APPEND MEVOLT_RUNTIME_DEPENDS "${dependency}")
endforeach()
# The window's captions need a font with the Chinese characters; Qt draws on
# X11 and Wayland through its platform plugins, which no linker records; the
# standard dialogs and buttons speak the user's language with Qt's own
# translations.
foreach(package fonts-wqy-microhei qt6-qpa-plugins qt6-translations-l10n)
  mevolt_versioned_dependency(${package} dependency)
  list(APPEND MEVOLT_RUNTIME_DEPENDS "${dependency}")
endforeach()
list(JOIN MEVOLT_RUNTIME_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Hardware transcoding, used when the library is there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libmfx1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Quorvane developers <dev@quorvane.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch media converter for the desktop")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quorvane converts video, audio and picture files in batches, several at a time,\n"
  "with one set of conversion settings for the whole list. The package also holds\n"
  "the command-line tools mevolt-convert, mevolt-info and mevolt-libs.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvane.example.org")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(MEVOLT_DEB_PACKAGE ON)
include(CPack)
