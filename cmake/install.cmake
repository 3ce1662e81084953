# What `cmake --install` puts in place, and nothing more (no tests, no
# GoogleTest, no benchmarks, no headers or static libraries).
#
# Linux (PREFIX is /usr/local unless --prefix says otherwise):
#   bin/vexlo, bin/vexlo-cli
#   lib/vexlo/libvexlo-mp4.so     the MP4 writer, where both programs look for it
#                                 (beside them, then ../lib/vexlo)
#   share/applications/vexlo.desktop                the menu entry of the tray application
#   share/icons/hicolor/<size>x<size>/apps/vexlo.png  its icon
#
# Windows: vexlo.exe, vexlo-cli.exe and README.md side by side; `cpack` in
# the build folder packs them into vexlo-<version>-win64.zip, under one
# folder named Vexlo.
if(WIN32)
  install(TARGETS vexlo vexlo-cli RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME vexlo)
  set(CPACK_PACKAGE_VENDOR Vexlo)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Screenshots and screen recordings")
  # The zip is named after the version; the folder inside it is not, so
  # that a newer zip unpacks over the older one and paths that name the
  # programs (an MCP client's configuration) stay right.
  set(CPACK_PACKAGE_FILE_NAME vexlo-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX /Vexlo)
  include(CPack)
  return()
endif()

install(TARGETS vexlo vexlo-cli RUNTIME DESTINATION bin)
install(TARGETS vexlo-mp4 LIBRARY DESTINATION lib/vexlo)
install(FILES ${CMAKE_SOURCE_DIR}/icons/vexlo.desktop DESTINATION share/applications)

# The icon at the theme's usual sizes, drawn by the same script as the
# Windows icon and the tray's picture.
set(VEXLO_DESKTOP_ICON_SIZES 16 24 32 48 64 128 256)
set(VEXLO_DESKTOP_ICONS)
foreach(size ${VEXLO_DESKTOP_ICON_SIZES})
  set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/vexlo.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${VEXLO_PERL} ${CMAKE_SOURCE_DIR}/icons/make_icon.pl png ${size} ${icon}
    DEPENDS ${CMAKE_SOURCE_DIR}/icons/make_icon.pl
    COMMENT "Drawing the application icon at ${size} pixels"
    VERBATIM)
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
  list(APPEND VEXLO_DESKTOP_ICONS ${icon})
endforeach()
add_custom_target(vexlo_desktop_icons ALL DEPENDS ${VEXLO_DESKTOP_ICONS})
