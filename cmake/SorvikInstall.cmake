# Installation under any prefix (GNUInstallDirs, DESTDIR honoured) and the Debian package.
# Included before the targets, so that their run paths are set as they are made; the rules
# themselves come from sorvik_install_rules() once every target exists.
include(GNUInstallDirs)

# An installed program finds libSorvik.so beside its prefix, wherever the prefix is moved.
file(RELATIVE_PATH sorvik_bin_to_lib "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
set(CMAKE_INSTALL_RPATH "$ORIGIN/${sorvik_bin_to_lib}")

# The build tree names the source tree's resources at its root, and on a second line its own
# folder of the resources the build makes (the walkthrough movies); programs run from the build
# tree find them through it, and nothing compiled holds the path.
set(SORVIK_BUILT_RESOURCES "${PROJECT_BINARY_DIR}/resources")
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/SorvikResources.txt"
  CONTENT "${PROJECT_SOURCE_DIR}/resources\n${SORVIK_BUILT_RESOURCES}\n")

set(SORVIK_INSTALL_DATA "${CMAKE_INSTALL_DATADIR}/tessaron-drennor")
# udev reads rules from lib/udev/rules.d below the prefix, whatever the library folder is.
set(SORVIK_INSTALL_UDEV_RULES "lib/udev/rules.d")
set(SORVIK_ICON_SIZES 16 24 32 48 64 128 256)

function(sorvik_install_rules)
  set(source "${PROJECT_SOURCE_DIR}")
  # A partial tree (SORVIK_PACKAGES_ONLY) installs what it has.
  if(NOT TARGET Sorvik)
    return()
  endif()
  set_target_properties(Sorvik PROPERTIES INSTALL_RPATH "")
  install(TARGETS Sorvik LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  foreach(program IN ITEMS tessaron-drennor server_runner vexa-dongle sorvik_support qx-info)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
    endif()
  endforeach()
  install(DIRECTORY "${source}/include/sorvik" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
    FILES_MATCHING PATTERN "*.h")

  # The pkg-config file finds its prefix from where it lies, so a moved tree still builds.
  file(RELATIVE_PATH pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(pc "${PROJECT_BINARY_DIR}/sorvik.pc")
  file(CONFIGURE OUTPUT "${pc}" @ONLY CONTENT [=[
prefix=${pcfiledir}/@pc_to_prefix@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: Sorvik
Description: The tablet pen display and second screen framework (C interface)
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lSorvik
Cflags: -I${includedir}
]=])
  install(FILES "${pc}" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

  # The program's own files; the icons, the desktop entry and the udev rules go where the
  # desktop looks for them instead.
  install(DIRECTORY "${source}/resources/" DESTINATION "${SORVIK_INSTALL_DATA}"
    PATTERN "icons" EXCLUDE PATTERN "udev" EXCLUDE PATTERN "desktop" EXCLUDE PATTERN "README" EXCLUDE
    PATTERN "walkthrough" EXCLUDE)
  # The walkthrough movies the build made, in place of the steps they are made from.
  get_property(movies GLOBAL PROPERTY SORVIK_WALKTHROUGH_MOVIES)
  if(movies)
    install(FILES ${movies} DESTINATION "${SORVIK_INSTALL_DATA}/walkthrough")
  endif()
  install(FILES "${source}/resources/udev/70-tessaron-uinput.rules" "${source}/resources/udev/70-tessaron-dongle.rules"
    DESTINATION "${SORVIK_INSTALL_UDEV_RULES}")
  install(FILES "${source}/resources/desktop/tessaron-drennor.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${source}/resources/icons/tessaron-drennor.svg"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
  foreach(size IN LISTS SORVIK_ICON_SIZES)
    install(FILES "${source}/resources/icons/tessaron-drennor-${size}.png"
      DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" RENAME "tessaron-drennor.png")
  endforeach()
endfunction()

# cpack -G DEB in the build tree: one package, its run-time dependencies read from the programs
# by dpkg-shlibdeps, plus what they load by name (Qt's X11 platform plugin).
set(CPACK_PACKAGE_NAME "tessaron-drennor")
set(CPACK_PACKAGE_VENDOR "Tessaron")
set(CPACK_PACKAGE_CONTACT "Tessaron Drennor maintainers <drennor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Use a tablet as a pen display and second screen")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/framework")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# What the program runs or talks to when present: DNS-SD, the USB multiplexer, the desktop opener.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, usbmuxd, xdg-utils")
# The programs without their line tables: a package of a quarter the size.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
