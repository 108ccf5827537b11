# `cpack` in the build folder makes a Debian package of what `cmake --install`
# installs, under /usr.
#
# `lintian --pedantic` (with --display-info and --display-experimental)
# reports no tag on the package. What it checks and how the package meets it:
# the programs are built with Debian's hardening flags (VSL_HARDENING in the
# top-level CMakeLists.txt) and stripped as dh_strip strips (CPACK_STRIP_FILES
# and the install rule in dist/CMakeLists.txt that drops .comment); the
# maintainer's mail address is not on localhost (VSL_MAINTAINER); the
# copyright file is in the machine-readable format; Depends names libudev1
# once, from dpkg-shlibdeps; the changelog is a Debian changelog of this
# version, as a package without a Debian revision (a native one) has it, so
# no separate upstream changelog is expected; manual pages are compressed and
# free of groff warnings. lintian sees only the binary package: the checks
# of a Debian source package (debian/control, debian/rules, Standards-Version,
# debian/watch, a signed .changes) have nothing to look at in a package built
# locally by CPack, and they are no fault of it.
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
# The libraries the programs link come from dpkg-shlibdeps (libudev1 among
# them where the build found it; without it the port watcher follows /dev
# through inotify alone and needs no libudev). Named here is what they load
# at run time without linking to it: Qt's platform plugins (the window
# cannot open without one), Qt's SQLite driver (the journal of changes), and
# a font with Japanese glyphs, since the window's captions and buttons are
# Japanese and show as empty boxes without one. Recommended: the sound theme,
# Qt's SVG support for the window's icon and Qt's PostgreSQL driver (loaded
# only when a journal server is configured); suggested: bash-completion,
# which loads the completion the package installs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-qpa-plugins, libqt6sql6-sqlite, fonts-noto-cjk | fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sound-theme-freedesktop, libqt6svg6, libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)
