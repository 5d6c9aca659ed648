# Installing on a desk: the program and its tools in /opt/kvirt with links in /usr/bin, the
# voucher template beside the program, the menu entry and its launcher, the icon in the hicolor
# theme, the manual pages; and the Debian package of all of it (cpack -G DEB in the release build,
# scripts/make-package.sh).
set(KVIRT_OPT /opt/kvirt)
# The Jet reader beside the program, where the program and kvirt-register look for it.
install(TARGETS kvirt kvirt-qr kvirt-register kvirt-jet-reader RUNTIME DESTINATION ${KVIRT_OPT})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/package/kvirt-launcher DESTINATION ${KVIRT_OPT})
if(KVIRT_TEMPLATE)
  install(FILES ${KVIRT_TEMPLATE} DESTINATION ${KVIRT_OPT})
endif()

# Absolute links in /usr/bin.
set(KVIRT_LINKS ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${KVIRT_LINKS})
foreach(program kvirt kvirt-qr kvirt-register)
  file(CREATE_LINK ${KVIRT_OPT}/${program} ${KVIRT_LINKS}/${program} SYMBOLIC)
  install(FILES ${KVIRT_LINKS}/${program} DESTINATION bin)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/package/kvirt.desktop DESTINATION share/applications)

# The icon the window shows, rendered by the program's own code at build time.
add_executable(kvirt-icon ${PROJECT_SOURCE_DIR}/tools/kvirt_icon_main.cpp)
target_link_libraries(kvirt-icon PRIVATE kvirt_app)
set(KVIRT_ICONS ${CMAKE_BINARY_DIR}/icons)
add_custom_command(OUTPUT ${KVIRT_ICONS}/256x256/apps/kvirt.png
                   COMMAND kvirt-icon ${KVIRT_ICONS} DEPENDS kvirt-icon
                   COMMENT "Rendering the program's icon")
add_custom_target(kvirt_icons ALL DEPENDS ${KVIRT_ICONS}/256x256/apps/kvirt.png)
install(DIRECTORY ${KVIRT_ICONS}/ DESTINATION share/icons/hicolor)

# Manual pages and the package's documents, compressed as Debian keeps them.
find_program(KVIRT_GZIP gzip REQUIRED)
set(KVIRT_DOCS ${CMAKE_BINARY_DIR}/package-docs)
set(KVIRT_COMPRESSED)
foreach(page kvirt kvirt-qr kvirt-register)
  add_custom_command(OUTPUT ${KVIRT_DOCS}/${page}.1.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${KVIRT_DOCS}
                     COMMAND ${KVIRT_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/package/man/${page}.1 >
                             ${KVIRT_DOCS}/${page}.1.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/package/man/${page}.1)
  list(APPEND KVIRT_COMPRESSED ${KVIRT_DOCS}/${page}.1.gz)
  install(FILES ${KVIRT_DOCS}/${page}.1.gz DESTINATION share/man/man1)
endforeach()
add_custom_command(OUTPUT ${KVIRT_DOCS}/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${KVIRT_DOCS}
                   COMMAND ${KVIRT_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/package/changelog >
                           ${KVIRT_DOCS}/changelog.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/package/changelog)
add_custom_target(kvirt_package_docs ALL DEPENDS ${KVIRT_COMPRESSED} ${KVIRT_DOCS}/changelog.gz)
install(FILES ${KVIRT_DOCS}/changelog.gz DESTINATION share/doc/kvirt)
install(FILES ${PROJECT_SOURCE_DIR}/package/copyright DESTINATION share/doc/kvirt)
install(FILES ${PROJECT_SOURCE_DIR}/package/lintian-overrides DESTINATION share/lintian/overrides
        RENAME kvirt)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvirt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Kvirt developers <developers@kvirt.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What Qt loads at run time, which the computed dependencies cannot see: Qt's own Russian texts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-calc, libreoffice-l10n-ru, fonts-wine, fonts-paratype")
# CPack puts the space before each line of the long description itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "cash-collection desk: bag register, cash count, QR code, vouchers
Квирт Инкассация: реестр инкассаторских сумок кассы банка, пересчёт
наличных по номиналам, QR-код с реквизитами сумки и бланки, которые
заполняет LibreOffice Calc.
.
The program of a bank's cash-collection desk: a register of bags (an SQLite
file, or a PostgreSQL server shared by several desks), the cash count by
denomination, a QR code of the bag's details and the vouchers filled in
LibreOffice Calc.")
include(CPack)
