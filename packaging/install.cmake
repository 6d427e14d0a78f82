# What `cmake --install` puts below the prefix: the program (the launcher in
# bin, the window program that it starts in libexec/kavelo-desktop), its page, the
# desktop entry, the AppStream metainfo, the icons and the file-manager
# extension of GNOME Files. scripts/package.sh turns the installed tree into
# the Debian package. Included from app/CMakeLists.txt, where the program's
# target and the page's file list are known.
include(GNUInstallDirs)
set(KAVELO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KAVELO_APP_ID cloud.morvani.kavelo)

install(TARGETS kavelo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kavelo-desktop-window RUNTIME DESTINATION ${KAVELO_WINDOW_DIR})

# The page, in the folder that KAVELO_PAGE_DIR names from the launcher's own
# folder (bin/../share/kavelo/page).
foreach(f ${KAVELO_PAGE_FILES})
  get_filename_component(sub ${f} DIRECTORY)
  install(FILES ${KAVELO_FRONTEND_DIR}/${f} DESTINATION ${CMAKE_INSTALL_DATADIR}/kavelo/page/${sub})
endforeach()

install(FILES ${KAVELO_PACKAGING_DIR}/${KAVELO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${KAVELO_PACKAGING_DIR}/${KAVELO_APP_ID}.metainfo.xml ${CMAKE_CURRENT_BINARY_DIR}/${KAVELO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${KAVELO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons: the tile (the page's brand/kavelo-app-icon.svg, which the tray
# shows too) as scalable SVG and as PNGs rendered from it at build time; the
# brand's bare parcel as the symbolic icon that GNOME Shell recolours.
set(icon_svg ${CMAKE_SOURCE_DIR}/frontend/brand/kavelo-app-icon.svg)
set(icon_root ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${icon_svg} DESTINATION ${icon_root}/scalable/apps RENAME ${KAVELO_APP_ID}.svg)
install(FILES ${CMAKE_SOURCE_DIR}/frontend/brand/kavelo-beeldmerk.svg
        DESTINATION ${icon_root}/symbolic/apps RENAME ${KAVELO_APP_ID}-symbolic.svg)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(pngs)
  foreach(size 16 24 32 48 64 128 256)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/${KAVELO_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${icon_svg}
      DEPENDS ${icon_svg} VERBATIM)
    list(APPEND pngs ${png})
    install(FILES ${png} DESTINATION ${icon_root}/${size}x${size}/apps)
  endforeach()
  add_custom_target(kavelo_icons ALL DEPENDS ${pngs})
elseif(KAVELO_PAGE_DIR)
  message(FATAL_ERROR "rsvg-convert is needed to render the icons of an installable build (./dev setup installs it)")
endif()

# GNOME Files loads Python extensions from this folder (python3-nautilus).
install(FILES ${KAVELO_PACKAGING_DIR}/file-manager/kavelo-share.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/nautilus-python/extensions OPTIONAL)

# Debian's documentation files: the copyright and the changelog.
set(doc ${CMAKE_INSTALL_DATADIR}/doc/kavelo-desktop)
install(FILES ${KAVELO_PACKAGING_DIR}/copyright DESTINATION ${doc})
install(FILES ${KAVELO_PACKAGING_DIR}/kavelo-desktop.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
