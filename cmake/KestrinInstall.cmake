# Install layout and the Debian package. Every installed file is found from
# the executable (PREFIX/bin/..), so the tree works under any prefix.
include(GNUInstallDirs)

set(KESTRIN_INSTALL_LIBDIR lib/kestrin)
set(KESTRIN_INSTALL_LIBEXECDIR libexec/kestrin)
set(KESTRIN_INSTALL_DATADIR share/kestrin)

foreach(program kestrin kestrinctl)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
foreach(program kestrin-sim kestrin-auth)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${KESTRIN_INSTALL_LIBEXECDIR})
  endif()
endforeach()
foreach(module kestrin_skin)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${KESTRIN_INSTALL_LIBDIR})
  endif()
endforeach()
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/share/help)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/share/help/ DESTINATION ${KESTRIN_INSTALL_DATADIR}/help)
endif()
if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/share/notices)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/share/notices/ DESTINATION ${KESTRIN_INSTALL_DATADIR}/notices)
endif()

if(TARGET kestrin)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/kestrin.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/kestrin.svg DESTINATION share/icons/hicolor/scalable/apps)
endif()

# The service template names kestrinctl by its installed path, which is only
# known at install time (cpack installs under its own prefix).
install(CODE "
  set(kestrin_unit_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  set(KESTRINCTL \"\${CMAKE_INSTALL_PREFIX}/bin/kestrinctl\")
  configure_file(\"${PROJECT_SOURCE_DIR}/dist/kestrin-bot@.service.in\"
                 \"\${kestrin_unit_dir}/kestrin-bot@.service\" @ONLY)
  message(STATUS \"Installing: \${kestrin_unit_dir}/kestrin-bot@.service\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VENDOR "Kestrin")
set(CPACK_PACKAGE_CONTACT "Kestrin maintainers <kestrin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop assistant for Pinduoduo affiliates in WeChat groups")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libgd3 and the other libraries come from shlibdeps. The promotion picture
# is written in the CJK font (a poster without its text is no poster), and
# the window's captions are Chinese: without it they show as boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-noto-cjk)
set(CPACK_STRIP_FILES ON)
include(CPack)
