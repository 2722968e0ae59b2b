# The packages people install, each with the project's version:
# * Linux: the Debian package of velnor (`cmake --build <dir> --target package`): the program, its
#   Data folder under share/velnor (where velnor looks when no Data lies beside it), the manual
#   page and the bash completion; its dependencies come from the libraries it links.
# * Windows: the installer of DurereDI.exe, velnor.exe and the Data folder
#   (`cmake --build <dir> --target installer`), made by makensis from packaging/velnor.nsi.
# scripts/package builds them all from the presets.
set(VELNOR_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

if(VELNOR_WINDOWS)
  find_program(VELNOR_MAKENSIS makensis)
  if(NOT VELNOR_MAKENSIS)
    return()
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VELNOR_INSTALLER_ARCH x64)
  else()
    set(VELNOR_INSTALLER_ARCH x86)
  endif()
  set(VELNOR_INSTALLER ${CMAKE_BINARY_DIR}/velnor-direduvuz-${PROJECT_VERSION}-setup-${VELNOR_INSTALLER_ARCH}.exe)
  list(TRANSFORM VELNOR_DATABASE_FILES REPLACE "^.*/" "${CMAKE_BINARY_DIR}/Data/" OUTPUT_VARIABLE VELNOR_BUILT_DATABASE)

  # The installer carries the programs stripped (a tenth of their size). Their symbols and debug
  # information stay beside the build as <program>.exe.debug, which the stripped program names in
  # its debug link, for reading a crash report. DurereDI.exe gets its image checksum anew: it
  # verifies it.
  set(VELNOR_STRIPPED_DIR ${CMAKE_BINARY_DIR}/stripped)
  set(VELNOR_STRIPPED_PROGRAMS)
  foreach(program DurereDI velnor)
    set(stripped ${VELNOR_STRIPPED_DIR}/${program}.exe)
    set(symbols ${CMAKE_BINARY_DIR}/${program}.exe.debug)
    set(stamp)
    if(program STREQUAL "DurereDI")
      set(stamp COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/pe-checksum.py ${stripped})
    endif()
    add_custom_command(OUTPUT ${stripped} ${symbols}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VELNOR_STRIPPED_DIR}
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> ${symbols}
      COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${symbols} $<TARGET_FILE:${program}> ${stripped}
      ${stamp}
      DEPENDS ${program}
      VERBATIM)
    list(APPEND VELNOR_STRIPPED_PROGRAMS ${stripped})
  endforeach()

  # -WX: a warning of makensis fails the build, as the compilers' warnings do.
  add_custom_command(OUTPUT ${VELNOR_INSTALLER}
    COMMAND ${VELNOR_MAKENSIS} -WX -V2 -INPUTCHARSET UTF8 -DVERSION=${PROJECT_VERSION}
            -DARCH=${VELNOR_INSTALLER_ARCH} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPROGRAM_DIR=${VELNOR_STRIPPED_DIR}
            -DOUT_FILE=${VELNOR_INSTALLER} ${VELNOR_PACKAGING_DIR}/velnor.nsi
    DEPENDS ${VELNOR_PACKAGING_DIR}/velnor.nsi ${CMAKE_SOURCE_DIR}/resources/DurereDI.ico
            ${VELNOR_STRIPPED_PROGRAMS} ${VELNOR_BUILT_DATABASE}
    VERBATIM)
  add_custom_target(installer DEPENDS ${VELNOR_INSTALLER})
  return()
endif()

include(GNUInstallDirs)
install(TARGETS velnor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VELNOR_DATABASE_FILES} DESTINATION ${VELNOR_INSTALLED_DATA_DIR})

# A text of packaging/ with the version filled in, compressed as Debian keeps manual pages and
# changelogs, installed into the folder given.
function(velnor_packaged_text source destination)
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  set(text ${CMAKE_BINARY_DIR}/packaging/${name})
  configure_file(${VELNOR_PACKAGING_DIR}/${source} ${text} @ONLY)
  add_custom_command(OUTPUT ${text}.gz COMMAND gzip -9 -n -c ${text} > ${text}.gz DEPENDS ${text})
  add_custom_target(velnor_packaged_${name} ALL DEPENDS ${text}.gz)
  install(FILES ${text}.gz DESTINATION ${destination})
endfunction()

set(VELNOR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/velnor)
velnor_packaged_text(velnor.1 ${CMAKE_INSTALL_MANDIR}/man1)
velnor_packaged_text(changelog.in ${VELNOR_DOC_DIR})
install(FILES ${VELNOR_PACKAGING_DIR}/velnor.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME velnor)
install(FILES ${VELNOR_PACKAGING_DIR}/copyright DESTINATION ${VELNOR_DOC_DIR})

# velnor serve as the system's scanning service: its systemd units (socket activation), the
# maintainer scripts that make its system user and enable its socket, and the HAProxy
# configuration that balances several instances.
install(FILES ${VELNOR_PACKAGING_DIR}/velnor.service ${VELNOR_PACKAGING_DIR}/velnor.socket DESTINATION /lib/systemd/system)
install(FILES ${VELNOR_PACKAGING_DIR}/velnor-haproxy.cfg DESTINATION ${VELNOR_DOC_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${VELNOR_PACKAGING_DIR}/debian/postinst;${VELNOR_PACKAGING_DIR}/debian/prerm;${VELNOR_PACKAGING_DIR}/debian/postrm")
# The postinst makes the system user with it; the libraries' packages are added to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velnor)
set(CPACK_PACKAGE_VENDOR Velnor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line scanner for Windows malware")
# CPack puts the summary first and indents these lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "velnor runs the scan engine of the Velnor DireDuvuz desktop anti-virus
without a window: it checks files, folders, USB sticks and mounted Windows
disks for the worms of the Windows XP/7 era with its signature database and
heuristics, keeps a quarantine and updates its database online. As a
service (velnor serve) it answers the clients of the clamd protocol.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velnor <packages@velnor.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps sees only the libraries velnor links; libcurl.so.4 is loaded by `update` when it
# runs (platform/posix/curl_library.cpp), from the release that has CURLOPT_PROTOCOLS_STR on.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
