# What `cmake --install` puts where, and the Debian package CPack builds of it (`make deb`).
#
# Programs: every executable of the source folders (not of tests/, bench/ or fuzz/) goes to
# bin/, so a folder that adds a program needs no install rule; a helper program that must
# not be installed sets the target property VLZT_NO_INSTALL. Files dropped into share/ go
# to share/vlzt/, man pages in man/ (NAME.SECTION) to their section, and the systemd units,
# the PAM file and the bridge's rules to the system's folders.
include(GNUInstallDirs)

if(EXISTS /lib/systemd/system AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(vlzt_unit_default /lib/systemd/system)
else()
  set(vlzt_unit_default ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(VLZT_SYSTEMD_UNIT_DIR ${vlzt_unit_default} CACHE PATH "Where the systemd units are installed")

function(vlzt_install_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(skip ${target} VLZT_NO_INSTALL)
    if(type STREQUAL "EXECUTABLE" AND NOT skip)
      install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${sub})
    if(NOT rel MATCHES "^(tests|bench|fuzz)(/|$)")
      vlzt_install_programs(${sub})
    endif()
  endforeach()
endfunction()
vlzt_install_programs(${PROJECT_SOURCE_DIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/share/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vlzt
        PATTERN README.md EXCLUDE)
# The manual of the configuration utility, which opens it from the Help folder of the
# monitor's home directory (the registry value Home): copy or link it there.
install(FILES "${PROJECT_SOURCE_DIR}/utility/help/Velmora Tavish Log Monitor.htm"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vlzt/Help)

file(GLOB vlzt_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-8])
foreach(page ${vlzt_man_pages})
  string(REGEX MATCH "[1-8]$" section ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The units name the programs where they are installed.
set(VLZT_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
foreach(unit vlzt-monitor.service vlzt-journal.service vlzt-boot.service)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${unit} ${PROJECT_BINARY_DIR}/packaging/${unit} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${unit} DESTINATION ${VLZT_SYSTEMD_UNIT_DIR})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vlzt.pam DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/pam.d
        RENAME vlzt)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/journal.conf DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/vlzt)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vlzt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Log monitor maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmora/Tavish Log Monitor: watches event logs and log files and alerts")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(CPACK_STRIP_FILES ON)
endif()
# The shared libraries the programs link (SQLite, unixODBC, libsystemd, the C++ runtime)
# are found by dpkg-shlibdeps; the rest is what the programs run or read.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpam-runtime, libpam-modules")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd")
configure_file(${PROJECT_SOURCE_DIR}/packaging/conffiles.in ${PROJECT_BINARY_DIR}/packaging/conffiles @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
include(CPack)
