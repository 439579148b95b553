# Installation (programs, man pages, desktop entries, AppStream data, icons,
# licence and changelog) and the Debian package.
include(GNUInstallDirs)

install(TARGETS corvanta corvanta-demo encoder-sim corvanta-cli corvanta-station RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ui/share/corvanta.desktop ui/share/corvanta-demo.desktop ui/share/corvanta-station.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ui/share/io.github.corvanta.Corvanta.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ui/share/corvanta.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Menus that cannot draw SVG take these; they are rendered from the SVG once and kept in the tree.
foreach(size 48 128 256)
  install(FILES ui/share/icons/${size}x${size}/corvanta.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The Debian changelog carries the version too; it must name the project's.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^corvanta \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with a Debian changelog entry for corvanta")
elseif(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog's top entry is version ${CMAKE_MATCH_1}; "
                      "it must be the project's, ${PROJECT_VERSION}")
endif()

# Man pages and the changelog are installed gzipped, as Debian wants them;
# -n keeps name and time out of the archive, so the result is reproducible.
# Every page in man/ is installed: a new program only adds its page there.
find_program(CORVANTA_GZIP gzip REQUIRED)
function(corvanta_gzip source output)
  get_filename_component(name ${output} NAME_WLE)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/${name}
    COMMAND ${CORVANTA_GZIP} -9nf ${dir}/${name}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
endfunction()

file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
set(gzipped)
foreach(page ${man_pages})
  get_filename_component(name ${page} NAME)
  corvanta_gzip(${page} ${PROJECT_BINARY_DIR}/man/${name}.gz)
  list(APPEND gzipped ${PROJECT_BINARY_DIR}/man/${name}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
corvanta_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
list(APPEND gzipped ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_target(corvanta_gzipped ALL DEPENDS ${gzipped})

# copyright is the licence in Debian's machine-readable form.
install(FILES README.md packaging/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME corvanta)
set(CPACK_PACKAGE_VENDOR "Corvanta")
set(CPACK_PACKAGE_CONTACT "Corvanta developers <dev@corvanta.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration tool for a rotary position encoder over RS-485")
set(CPACK_PACKAGE_DESCRIPTION
"Corvanta configures one rotary position encoder with an analog current
output, attached through a USB to RS-485 adapter or a serial port. It
speaks Modbus RTU (functions 3 and 16, device address 0, 115200 8N1).

In one window the operator opens the port, loads the encoder's
configuration, edits and writes it back, presets the position counter and
watches the live position. The window's texts are Simplified Chinese.

The package also holds corvanta-cli, which reads, saves, presets and
watches an encoder from a shell and commissions a batch of encoders from
one configuration file; corvanta-station, a window that commissions the
units on a production station's lines from one plan, with a record;
corvanta-demo, the same window with a simulated
encoder on COM1 for trying the tool without hardware; and encoder-sim, the
simulated encoder on a pseudo-terminal or serial device.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/corvanta/corvanta")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageDirectories.cmake)
# The programs go in stripped. No -dbgsym package: CPack 3.25 writes its
# md5sums with build-tree paths, which dpkg and lintian reject; the unstripped
# programs stay in the build tree.
set(CPACK_STRIP_FILES ON)
# The Qt libraries come from dpkg-shlibdeps; the font is named here because the
# window needs CJK glyphs and no library links it, and Qt SQL's drivers for
# the command line's database record because they are plugins, loaded only
# by the runs that record to a database.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-arphic-uming | fonts-noto-cjk | fonts-wqy-zenhei, libqt6sql6-psql, libqt6sql6-sqlite")
include(CPack)
