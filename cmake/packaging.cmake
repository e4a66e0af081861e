# The Debian package, built by `cmake --build build --target package`: the program in
# /usr/bin, its desktop entry, its icon in every size in the hicolor theme, its AppStream
# metadata and the documents Debian asks of every package. Dependencies come from the libraries
# the binary links (dpkg-shlibdeps).
set(PB_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(PB_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})

install(TARGETS pressborne RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PB_PACKAGING_DIR}/com.pressborne.app.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PB_PACKAGING_DIR}/com.pressborne.app.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16x16 24x24 32x32 48x48 64x64 128x128 128x128@2 256x256)
  set(png ${CMAKE_SOURCE_DIR}/icons/${size}.png)
  if(size STREQUAL "128x128@2")
    set(png ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png)
  endif()
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME com.pressborne.app.png)
endforeach()

# Debian keeps a package's change log compressed, without a time stamp in the gzip header, so
# that the same sources give the same package.
set(PB_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${PB_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${PB_PACKAGING_DIR}/changelog > ${PB_CHANGELOG_GZ}
  DEPENDS ${PB_PACKAGING_DIR}/changelog
  COMMENT "Compressing the package's change log"
  VERBATIM)
add_custom_target(pb_package_docs ALL DEPENDS ${PB_CHANGELOG_GZ})
install(FILES ${PB_PACKAGING_DIR}/copyright ${PB_CHANGELOG_GZ} DESTINATION ${PB_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The extended description in lines of at most 80 characters, as Debian's tools show it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Daily keypress + word counter (00:00-23:59 local)
Pressborne counts, for the current local day, how many keys you press, how
often you press a mouse button and how many words you type, across every
application on an X11 desktop. It keeps the totals and a per-key tally in a
local SQLite database, shows them in its tray icon's tooltip and in a small
panel, and can put the daily totals on a leaderboard.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Pressborne developers <packages@pressborne.io>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, xdg-utils")
# Stock GNOME Shell shows no tray icons; this extension gives it a StatusNotifierItem host. Only
# suggested: it depends on GNOME Shell, which a recommendation would bring onto every desktop.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
