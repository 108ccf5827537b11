# `cpack` in the build folder makes a Debian package of what `cmake --install`
# installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vserlnk-tool)
set(CPACK_PACKAGE_VENDOR "The vserlnk-tool developers")
# VSL_MAINTAINER (a cache option of the top level) is the Maintainer field.
set(CPACK_PACKAGE_CONTACT "${VSL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VSL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Set-up tool for V-SERLNK serial-line remote-control receivers")
set(CPACK_PACKAGE_DESCRIPTION "\
A desktop tool (vserlnk-tool) that edits the key-code table of a V-SERLNK
receiver (model ${VSL_MODEL}), keeps it in files, writes it to the receiver
and reads it back, follows the receiver's setup mode, changes its line
parameters and updates its firmware from an Intel HEX image. The
command-line tool vserlnk does the same jobs from scripts, on many ports
at once and without a display. vserlnk-sim, a substitute receiver on a
pseudo-terminal, is for trying both without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the programs themselves; what they load at run time
# without linking to it is named here: Qt's platform plugins (the window cannot
# open without one), Qt's SQLite driver (the journal of changes) and
# libudev, named too so that the package says it even where it was built
# without it (the port watcher then follows /dev through inotify alone); and
# recommended, the sound theme, a font for the Japanese captions and Qt's SVG
# support for the window's icon.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite, libudev1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sound-theme-freedesktop, fonts-ipafont-gothic | fonts-noto-cjk, libqt6svg6")
include(CPack)
