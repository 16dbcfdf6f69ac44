# Install layout. Linux and other freedesktop systems: bin/velmira, share/velmira/help, the
# desktop entry, the hicolor icons, the AppStream metainfo, the manual page, and the copyright
# file and the changelog in share/doc/velmira. Windows: one folder (bin/ of the install tree, the
# installer's program folder) with the program, its help pages, the copyright file, Qt with the
# web engine's helper process, libcurl, OpenSSL, the compiler's runtime and their licences.

# One documentation folder under the package's name, as Debian keeps it (GNUInstallDirs' own
# would carry the project's name).
set(VELMIRA_DOC_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/doc/velmira")

if(WIN32)
  # The libraries the program imports that are neither Windows' nor Qt's (libcurl, OpenSSL's
  # libcrypto and what they import in turn, such as zlib), from the folders their packages keep
  # DLLs in: vcpkg's installed/<triplet>/bin, or bin/ beside a library's include folder.
  set(_dll_folders)
  if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
    list(APPEND _dll_folders "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
  endif()
  foreach(_include IN ITEMS "${CURL_INCLUDE_DIR}" "${OPENSSL_INCLUDE_DIR}")
    if(_include)
      list(APPEND _dll_folders "${_include}/../bin")
    endif()
  endforeach()
  install(TARGETS velmira velmira-window
    RUNTIME_DEPENDENCIES
      PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-" "^[Qq]t6"
      POST_EXCLUDE_REGEXES "[/\\\\][Ss]ystem32[/\\\\]"
      DIRECTORIES ${_dll_folders}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
else()
  install(TARGETS velmira velmira-window RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY resources/help/ DESTINATION ${VELMIRA_HELP_INSTALL_DIR})

if(WIN32)
  install(FILES COPYRIGHT DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME copyright.txt)
  # The compiler's runtime DLLs beside the program, so no separate runtime installer is needed.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
  include(InstallRequiredSystemLibraries)

  # Qt's DLLs and plugins, the web engine's helper process QtWebEngineProcess.exe with its
  # resources (resources/*.pak, icudtl.dat) and Chromium's locales, and Qt's Japanese texts
  # (translations/qt_ja.qm, one file for every Qt module the program uses; elsewhere they come
  # with the system's Qt, Debian: qt6-translations-l10n), copied by Qt's own tool into the
  # installed folder once the program is there.
  find_program(VELMIRA_WINDEPLOYQT windeployqt HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
  if(NOT VELMIRA_WINDEPLOYQT)
    message(FATAL_ERROR "windeployqt was not found in ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}; "
      "it comes with every Qt for Windows.")
  endif()
  install(CODE "
    set(_bin \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    execute_process(COMMAND \"${VELMIRA_WINDEPLOYQT}\" $<IF:$<CONFIG:Debug>,--debug,--release>
        --no-compiler-runtime --translations ja --dir \"\${_bin}\" \"\${_bin}/velmira.exe\"
      RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR \"windeployqt could not deploy Qt into \${_bin}: \${_result}\")
    endif()")

  # The licences of what the folder carries: vcpkg keeps one copyright file per port; the Qt of
  # Qt's online installer keeps its licences two folders above the Qt version's own.
  if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
    foreach(_port IN ITEMS curl openssl zlib)
      set(_license "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/share/${_port}/copyright")
      if(EXISTS "${_license}")
        install(FILES "${_license}" DESTINATION ${CMAKE_INSTALL_BINDIR}/licenses RENAME ${_port}.txt)
      endif()
    endforeach()
  endif()
  get_filename_component(_qt_licenses_folder "${QT6_INSTALL_PREFIX}/../../Licenses" ABSOLUTE)
  file(GLOB _qt_licenses "${_qt_licenses_folder}/*")
  if(_qt_licenses)
    install(FILES ${_qt_licenses} DESTINATION ${CMAKE_INSTALL_BINDIR}/licenses/Qt)
  else()
    message(WARNING "Qt's licences were not found in '${_qt_licenses_folder}'; "
      "put them into the installer's licenses/Qt folder by hand.")
  endif()
elseif(UNIX AND NOT APPLE)
  # The manual page and the changelog go in gzipped as Debian wants them: at the strongest
  # level, without name and time stamp (gzip -9n), so the same sources give the same bytes.
  find_program(VELMIRA_GZIP gzip)
  if(NOT VELMIRA_GZIP)
    message(FATAL_ERROR "gzip is needed to install the manual page and the changelog (Debian: gzip).")
  endif()
  configure_file(resources/man/velmira.1.in ${PROJECT_BINARY_DIR}/man/velmira.1 @ONLY)
  configure_file(resources/debian/changelog ${PROJECT_BINARY_DIR}/doc/changelog COPYONLY)
  # velmira-window is the window velmira becomes: its page is velmira's.
  file(WRITE ${PROJECT_BINARY_DIR}/man/velmira-window.1 ".so man1/velmira.1\n")
  foreach(_plain man/velmira.1 man/velmira-window.1 doc/changelog)
    execute_process(COMMAND ${VELMIRA_GZIP} -9n -c ${PROJECT_BINARY_DIR}/${_plain}
      OUTPUT_FILE ${PROJECT_BINARY_DIR}/${_plain}.gz RESULT_VARIABLE _gzip_result)
    if(NOT _gzip_result EQUAL 0)
      message(FATAL_ERROR "gzip could not compress ${PROJECT_BINARY_DIR}/${_plain}: ${_gzip_result}")
    endif()
  endforeach()
  install(FILES ${PROJECT_BINARY_DIR}/man/velmira.1.gz ${PROJECT_BINARY_DIR}/man/velmira-window.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # A package without a Debian revision (1.09, not 1.09-1) keeps its changelog as changelog.gz.
  install(FILES COPYRIGHT DESTINATION ${VELMIRA_DOC_INSTALL_DIR} RENAME copyright)
  install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${VELMIRA_DOC_INSTALL_DIR})

  configure_file(resources/desktop/velmira.desktop.in
    ${PROJECT_BINARY_DIR}/desktop/${VELMIRA_APP_ID}.desktop @ONLY)
  configure_file(resources/desktop/velmira.metainfo.xml.in
    ${PROJECT_BINARY_DIR}/desktop/${VELMIRA_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/desktop/${VELMIRA_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_BINARY_DIR}/desktop/${VELMIRA_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES resources/images/appicon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${VELMIRA_APP_ID}.svg)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
endif()
