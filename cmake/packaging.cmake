# Installation and the packages: the Debian package on Linux (make package), the setup program
# and the portable archive on Windows (make windows-package). The harness and the test tools
# are never installed. Every package carries the licence and the third-party notices, made
# at build time by scripts/notices from the dependencies the build used.
if(NOT TARGET tallybarn)
  return()
endif()

set(TALLYBARN_MAINTAINER
  "Seed 1dbaa1eb maintainers <maintainers@users.noreply.c-seed-1dbaa1eb.example>")
set(packaging "${CMAKE_SOURCE_DIR}/packaging")
set(generated "${CMAKE_BINARY_DIR}/packaging")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(notices "${generated}/third-party-notices.txt")
set(copyright "${generated}/copyright")
add_custom_command(OUTPUT "${notices}" "${copyright}"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/scripts/notices"
    --frontend "${CMAKE_SOURCE_DIR}/frontend" --version "${PROJECT_VERSION}"
    --maintainer "${TALLYBARN_MAINTAINER}" --text "${notices}" --copyright "${copyright}"
  DEPENDS "${CMAKE_SOURCE_DIR}/scripts/notices" "${CMAKE_SOURCE_DIR}/frontend/package-lock.json"
    "${CMAKE_SOURCE_DIR}/LICENSE" "${CMAKE_SOURCE_DIR}/scripts/windows-sources"
  COMMENT "Writing the third-party notices"
  VERBATIM)
set(package_files "${notices}" "${copyright}")

set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "TallyBarn")
set(CPACK_PACKAGE_CONTACT "${TALLYBARN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stock keeping for a small shop or warehouse")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
# A umask of 002 would otherwise put group-writable folders into the packages.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(NOT WIN32)
  include(GNUInstallDirs)
  # A new version needs its entry in the changelog and in the software-centre entry: the
  # build stops until both have it. The manual page takes version and date from there.
  file(STRINGS "${packaging}/changelog" top LIMIT_COUNT 1)
  if(NOT top MATCHES "^tallybarn \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog starts with '${top}', not version ${PROJECT_VERSION}")
  endif()
  file(READ "${packaging}/org.tallybarn.tallybarn.metainfo.xml" metainfo)
  if(NOT metainfo MATCHES "<release version=\"${PROJECT_VERSION}\" date=\"([0-9-]+)\"")
    message(FATAL_ERROR "the metainfo has no <release> of version ${PROJECT_VERSION}")
  endif()
  set(TALLYBARN_RELEASE_DATE "${CMAKE_MATCH_1}")
  configure_file("${packaging}/tallybarn.1.in" "${generated}/tallybarn.1" @ONLY)
  # Debian wants the changelog and the manual page compressed, without a time stamp.
  foreach(source "${packaging}/changelog" "${generated}/tallybarn.1")
    get_filename_component(name "${source}" NAME)
    add_custom_command(OUTPUT "${generated}/${name}.gz"
      COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" "${source}" "${generated}/${name}.gz"
      DEPENDS "${source}"
      VERBATIM)
    list(APPEND package_files "${generated}/${name}.gz")
  endforeach()
  add_custom_target(tallybarn_package_files ALL DEPENDS ${package_files})

  # Debian's hardening: the whole relocation table read-only before the program starts.
  target_link_options(tallybarn PRIVATE -Wl,-z,relro,-z,now)

  set(doc "${CMAKE_INSTALL_DATADIR}/doc/tallybarn")
  install(TARGETS tallybarn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES "${packaging}/tallybarn.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES "${packaging}/tallybarn.svg"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES "${packaging}/org.tallybarn.tallybarn.metainfo.xml"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES "${generated}/tallybarn.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES "${copyright}" "${generated}/changelog.gz" "${notices}" DESTINATION ${doc})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME tallybarn)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALLYBARN_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Without a CJK font every Chinese glyph of the pages is drawn as a box.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
  # Put under the summary line; CPack indents each line, lintian wants them under 80 columns.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "TallyBarn (货栈宝) keeps goods and their categories, suppliers and
customers, purchase orders that put goods into stock and sale orders that
take them out, and the inventory with its value and low-stock marks.
It records every change in an operation log, imports and exports goods as
CSV files, prints order documents, and backs the whole database up to one
file. One window, one SQLite file, fully offline; the pages are in
simplified Chinese.")
else()
  # The Windows program and what it needs beside it, flat in the install folder.
  if(NOT TALLYBARN_ICO)
    message(FATAL_ERROR "TALLYBARN_ICO is not set: the Windows program's icon is missing")
  endif()
  set(license_txt "${generated}/LICENSE.txt")
  # Notepad and the setup program's licence page read CRLF; CPack wants the file at configure
  # time.
  configure_file("${CMAKE_SOURCE_DIR}/LICENSE" "${license_txt}" @ONLY NEWLINE_STYLE CRLF)
  add_custom_target(tallybarn_package_files ALL DEPENDS ${package_files})

  install(TARGETS tallybarn crypt RUNTIME DESTINATION .)
  install(FILES "${TALLYBARN_ICO}" DESTINATION . RENAME tallybarn.ico)
  install(FILES "${license_txt}" "${notices}" DESTINATION .)

  set(CPACK_GENERATOR "NSIS;ZIP")
  set(CPACK_PACKAGE_NAME TallyBarn)
  set(CPACK_PACKAGE_FILE_NAME "TallyBarn-${PROJECT_VERSION}-win64")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY TallyBarn)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY TallyBarn)
  set(CPACK_RESOURCE_FILE_LICENSE "${license_txt}")
  # Our own NSIS.template.in: a 64-bit Unicode setup program with the choice of a per-machine
  # or a per-user install.
  set(CPACK_MODULE_PATH "${packaging}/windows")
  set(CPACK_NSIS_MUI_ICON "${TALLYBARN_ICO}")
  set(CPACK_NSIS_MUI_UNIICON "${TALLYBARN_ICO}")
  set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
  set(CPACK_NSIS_DISPLAY_NAME "货栈宝 TallyBarn")
  set(CPACK_NSIS_PACKAGE_NAME "货栈宝 TallyBarn")
endif()

include(CPack)
