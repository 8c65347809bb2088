# What `make install` and the Debian package hold besides the programs (each program
# installs itself where it is built): the manual pages, the examples, and each package's
# copyright and changelog.

# The pages in man/ name the data directory of the default prefix, so that they read true
# in a checkout and after a plain `make install`; an installed page names the data
# directory of the prefix it is installed under, found at install time (`make install
# PREFIX=...` and the package choose it then, not at configure time).
set(QV_PAGES_DATADIR /usr/local/share)
set(qv_staged ${PROJECT_BINARY_DIR}/staged)

# qv_install_man_page(PAGE [COMPONENT comp]): man/NAME.N as a page of section N, with
# the install prefix's data directory, compressed with gzip -9n (no name, no time stamp,
# so the same page always gives the same bytes).
function(qv_install_man_page page)
  cmake_parse_arguments(P "" "COMPONENT" "" ${ARGN})
  if(NOT P_COMPONENT)
    set(P_COMPONENT ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
  endif()
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${name})
  set(out ${qv_staged}/man/${name})
  install(CODE "
    file(READ \"${page}\" text)
    string(REPLACE \"${QV_PAGES_DATADIR}/\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/\" text \"\${text}\")
    file(WRITE \"${out}\" \"\${text}\")
    execute_process(COMMAND gzip -9nf \"${out}\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"gzip could not compress ${out}\")
    endif()" COMPONENT ${P_COMPONENT})
  install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${P_COMPONENT})
endfunction()

# qv_install_package_docs(PACKAGE [COMPONENT comp]): the copyright file and the
# changelog (gzip -9n) in share/doc/PACKAGE, as Debian's policy asks of every package.
function(qv_install_package_docs package)
  cmake_parse_arguments(P "" "COMPONENT" "" ${ARGN})
  if(NOT P_COMPONENT)
    set(P_COMPONENT ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
  endif()
  set(dir ${CMAKE_INSTALL_DATADIR}/doc/${package})
  set(out ${qv_staged}/doc/${package}/changelog)
  install(CODE "
    file(MAKE_DIRECTORY \"${qv_staged}/doc/${package}\")
    file(COPY_FILE \"${PROJECT_SOURCE_DIR}/cmake/debian/changelog\" \"${out}\")
    execute_process(COMMAND gzip -9nf \"${out}\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"gzip could not compress ${out}\")
    endif()" COMPONENT ${P_COMPONENT})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${out}.gz DESTINATION ${dir}
    COMPONENT ${P_COMPONENT})
endfunction()

# Every man/NAME.N is a page of section N; the library's, of section 3, goes with its
# development files, with a link to it under the name of every function of the header
# (`man qv_open`).
file(GLOB qv_man_pages ${PROJECT_SOURCE_DIR}/man/*.[1-9])
foreach(page ${qv_man_pages})
  if(page MATCHES "\\.3$")
    qv_install_man_page(${page} COMPONENT dev)
  else()
    qv_install_man_page(${page})
  endif()
endforeach()
file(MAKE_DIRECTORY ${qv_staged}/man3)
file(STRINGS ${PROJECT_SOURCE_DIR}/lib/include/quorvelandine.h qv_api_lines REGEX "^QV_API ")
foreach(line ${qv_api_lines})
  string(REGEX REPLACE "^QV_API [^(]*[ *](qv_[a-z_0-9]+)\\(.*" "\\1" fn "${line}")
  file(CREATE_LINK quorvelandine.3.gz ${qv_staged}/man3/${fn}.3.gz SYMBOLIC)
  install(FILES ${qv_staged}/man3/${fn}.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
endforeach()
qv_install_package_docs(quorvelandine)
qv_install_package_docs(libquorvelandine1 COMPONENT lib)
qv_install_package_docs(libquorvelandine-dev COMPONENT dev)
qv_install_package_docs(python3-quorvelandine COMPONENT python)
qv_install_package_docs(gstreamer1.0-quorvelandine COMPONENT gstreamer)

# The format on the desktop, with the player: its MIME type, and the entry that opens a
# file of it in the player for files.
install(FILES ${PROJECT_SOURCE_DIR}/data/quorvelandine.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${PROJECT_SOURCE_DIR}/data/quorvelandine.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The library's guide and its C player, for whoever has only the development package.
install(FILES ${PROJECT_SOURCE_DIR}/docs/library.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libquorvelandine-dev COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/library/play_wav.c
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libquorvelandine-dev/examples COMPONENT dev)

file(GLOB qv_examples ${PROJECT_SOURCE_DIR}/examples/*.MUS ${PROJECT_SOURCE_DIR}/examples/*.mtx)
install(FILES ${qv_examples} DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvelandine/examples)

# `make deb`: Debian packages of the same files, their dependencies found by
# dpkg-shlibdeps: the player and its tools (what is installed without a component), the
# library (libquorvelandine1, named by its soname) and its development files
# (libquorvelandine-dev, which depends on the library of the same version).
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified lib dev python gstreamer)
set(CPACK_PACKAGE_NAME quorvelandine)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME quorvelandine)
set(CPACK_DEBIAN_LIB_PACKAGE_NAME libquorvelandine1)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquorvelandine-dev)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-quorvelandine)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION "four-voice music pieces for GStreamer - decoder plugin
The element quorvelandinedec and a typefinder let every GStreamer
program play the music files of the Quorvelandine player, exactly as
the player renders them, at the rate downstream asks for.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quorvelandine)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The module is built for one python3 (its native half has that version's ABI) and holds
# the library itself, linked statically.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), python3 (<< ${Python_VERSION_MAJOR}.${qv_py_next_minor}), python3-numpy")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "four-voice music pieces as numpy arrays - Python 3 module
The module quorvelandine builds, plays and renders the music files of
the Quorvelandine player exactly as the player does, and gives their
samples (mono, one channel a voice, or floats), their notes and the
device's tone commands as numpy arrays.")
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIB_DESCRIPTION "four-voice music pieces as a library - runtime
libquorvelandine builds, plays and renders the music files of the
Quorvelandine player exactly as the player does: the same score, the
same emulated sound device and the same samples, through a small C API.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "four-voice music pieces as a library - development files
The C header quorvelandine.h, the static library, the link for the
shared one and the pkg-config file quorvelandine.pc, for programs that
build, play and render the music files of the Quorvelandine player.")
# The library's shlibs file; its ldconfig trigger is put in by `make deb`
# (cmake/debian/ldconfig-trigger), as CPack would call ldconfig from scripts instead.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libquorvelandine1 (= ${PROJECT_VERSION})")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvelandine maintainers <maintainers@quorvelandine.invalid>")
# Each package's description begins with its own synopsis line, so CPack is given no
# common summary (it would put that one first in all three).
set(qv_player_summary "four-voice music player for a printer-port sound device")
# Lines short enough for an 80-column terminal once the package tools indent them.
set(CPACK_PACKAGE_DESCRIPTION "Lists the music files of a directory in a framed menu and plays the
chosen piece on a sound device on the printer port, or through a
built-in emulation of the device heard through the audio output or
written to a WAV file. With mus-asm and mus-dis, which turn pieces
between the binary music files and a text form, mus-midi, which
takes pieces to and from Standard MIDI Files, and mus-roll, which
draws a piece as a piano roll.")
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${qv_player_summary}
${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SDL is opened at run time (audio/sdl_audio.cpp) only when live output is wanted, and
# libsndfile (audio/sndfile_calls.cpp) only when a FLAC or Ogg file is written, so
# dpkg-shlibdeps sees neither; without SDL the default audio setting always plays
# silently, without libsndfile --render writes WAV files alone.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "libsdl2-2.0-0, libsndfile1")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
