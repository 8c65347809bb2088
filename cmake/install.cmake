# What `make install` and the Debian package hold besides the programs (each program
# installs itself where it is built): the manual pages and the examples.

# Every man/NAME.N is a page of section N.
file(GLOB qv_man_pages ${PROJECT_SOURCE_DIR}/man/*.[1-9])
foreach(page ${qv_man_pages})
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

file(GLOB qv_examples ${PROJECT_SOURCE_DIR}/examples/*.MUS ${PROJECT_SOURCE_DIR}/examples/*.mtx)
install(FILES ${qv_examples} DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvelandine/examples)

# `make deb`: a Debian package of the same files, its dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvelandine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvelandine maintainers <maintainers@quorvelandine.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "four-voice music player for a printer-port sound device")
set(CPACK_PACKAGE_DESCRIPTION "Lists the music files of a directory in a framed menu and \
plays the chosen piece on a sound device on the printer port, or through a built-in \
emulation of the device heard through the audio output or written to a WAV file. With \
mus-asm and mus-dis, which turn pieces between the binary music files and a text form, \
and mus-midi, which takes pieces to and from Standard MIDI Files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SDL is opened at run time (device/sdl_audio.cpp) only when live output is wanted, so
# dpkg-shlibdeps cannot see it; without it the default audio setting always plays silently.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
