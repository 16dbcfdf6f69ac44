# Install layout. Linux and other freedesktop systems: bin/velmira, share/velmira/help, the
# desktop entry, the hicolor icons and the AppStream metainfo. Windows: the program with its
# help pages and Qt's Japanese translations beside it.

install(TARGETS velmira RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY resources/help/ DESTINATION ${VELMIRA_HELP_INSTALL_DIR})

if(WIN32)
  # Elsewhere Qt's translations come with the system's Qt (Debian: qt6-translations-l10n).
  set(_qt_translations "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}")
  file(GLOB _qt_ja "${_qt_translations}/qt_ja.qm" "${_qt_translations}/qtbase_ja.qm"
    "${_qt_translations}/qtwebengine_ja.qm")
  if(_qt_ja)
    install(FILES ${_qt_ja} DESTINATION ${CMAKE_INSTALL_BINDIR}/translations)
  else()
    message(WARNING "Qt's Japanese translations were not found in '${_qt_translations}'; "
      "the installed program will show Qt's own texts in English.")
  endif()
elseif(UNIX AND NOT APPLE)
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
