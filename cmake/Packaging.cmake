# Install rules and the Debian package (CPack DEB). Programs and the encoder library go to
# lib/kelvovantix-doorlock/ (their RUNPATH $ORIGIN finds the library there), the command-line
# tools are linked into bin/, the empty Client.mdb and the service's Option.ini are templates in
# share/kelvovantix-doorlock/ that the package's postinst copies into the data folder
# /var/lib/kelvovantix-doorlock when none is there.

set(DOORLOCK_PACKAGE kelvovantix-doorlock)
set(DOORLOCK_LIBDIR lib/${DOORLOCK_PACKAGE})
set(DOORLOCK_SHAREDIR share/${DOORLOCK_PACKAGE})
set(DOORLOCK_DOCDIR share/doc/${DOORLOCK_PACKAGE})
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# `cpack` and `cmake --install` build nothing first: the package needs only its own targets.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(doorlock_programs QJR7Doorlock Upkeeper QJR7_CN_Demo encoder-sim doorlock-client doorlock-settings
    fias-pms doorlock-journal)
install(TARGETS QJLOCKSDK_R7 ${doorlock_programs}
    RUNTIME DESTINATION ${DOORLOCK_LIBDIR}
    LIBRARY DESTINATION ${DOORLOCK_LIBDIR} NAMELINK_SKIP)
# The console's files, which the HTTP listener serves from www/ beside the server.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/http/www/ DESTINATION ${DOORLOCK_LIBDIR}/www)

# Installed, the programs work on the service's data folder unless --folder names another one:
# the file default-data-folder beside them names it (the build folder's programs have no such
# file and keep their own folder).
set(DOORLOCK_INSTALLED_DATA_FOLDER /var/lib/${DOORLOCK_PACKAGE} CACHE PATH
    "The data folder that the installed programs use without --folder")
set(installed_data_folder_file ${CMAKE_BINARY_DIR}/package-template/default-data-folder)
file(CONFIGURE OUTPUT ${installed_data_folder_file} CONTENT "${DOORLOCK_INSTALLED_DATA_FOLDER}\n")
install(FILES ${installed_data_folder_file} DESTINATION ${DOORLOCK_LIBDIR})

# The links in bin/ are made in the build folder and installed as links.
set(links_folder ${CMAKE_BINARY_DIR}/package-links)
file(MAKE_DIRECTORY ${links_folder})
foreach(tool doorlock-client encoder-sim doorlock-settings fias-pms doorlock-journal)
    file(CREATE_LINK ../${DOORLOCK_LIBDIR}/${tool} ${links_folder}/${tool} SYMBOLIC)
    install(FILES ${links_folder}/${tool} DESTINATION bin)
endforeach()

# The template database: made from the schema apart from the program folder's copy, which tests
# and trial runs fill.
find_program(SQLITE3_EXECUTABLE sqlite3 REQUIRED)
set(template_mdb ${CMAKE_BINARY_DIR}/package-template/Client.mdb)
add_custom_command(OUTPUT ${template_mdb}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package-template
    COMMAND ${CMAKE_COMMAND} -E rm -f ${template_mdb}
    COMMAND ${SQLITE3_EXECUTABLE} -batch -bail ${template_mdb} ".output /dev/null"
            ".read ${PROJECT_SOURCE_DIR}/handler/Client.sql"
    DEPENDS ${PROJECT_SOURCE_DIR}/handler/Client.sql
    COMMENT "Making the template Client.mdb of the package"
    VERBATIM)
# The changelog that Debian wants compressed, with no time stamp in the archive.
set(package_changelog ${CMAKE_BINARY_DIR}/package-template/changelog.gz)
add_custom_command(OUTPUT ${package_changelog}
    COMMAND gzip -9nc ${packaging}/changelog > ${package_changelog}
    DEPENDS ${packaging}/changelog
    VERBATIM)
# The manual pages, written once in POD (docs/man/) and made by pod2man, which comes with perl.
# Their date is the release's, so that the same sources give the same pages.
find_program(POD2MAN_EXECUTABLE pod2man REQUIRED)
set(DOORLOCK_RELEASE_DATE 2026-12-18)
set(man_pages doorlock-client:1 doorlock-journal:1 doorlock-settings:1 encoder-sim:1 fias-pms:1
    QJR7Doorlock:8)
set(man_outputs)
foreach(page ${man_pages})
    string(REPLACE ":" ";" parts ${page})
    list(GET parts 0 name)
    list(GET parts 1 section)
    string(TOUPPER ${name} title)
    set(output ${CMAKE_BINARY_DIR}/package-template/man/${name}.${section}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package-template/man
        COMMAND ${POD2MAN_EXECUTABLE} --utf8 --errors=die --section=${section} --name=${title}
                --center=KelvoVantix\ door-lock\ interface --release=${PROJECT_VERSION}
                --date=${DOORLOCK_RELEASE_DATE} ${PROJECT_SOURCE_DIR}/docs/man/${name}.pod
                ${CMAKE_BINARY_DIR}/package-template/man/${name}.${section}
        COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/package-template/man/${name}.${section}
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${name}.pod
        COMMENT "Making the manual page ${name}(${section})"
        VERBATIM)
    install(FILES ${output} DESTINATION share/man/man${section})
    list(APPEND man_outputs ${output})
endforeach()
add_custom_target(package_files ALL DEPENDS ${template_mdb} ${package_changelog} ${man_outputs})

install(FILES ${template_mdb} ${packaging}/Option.ini DESTINATION ${DOORLOCK_SHAREDIR})
install(FILES ${packaging}/kelvovantix-doorlock.service DESTINATION lib/systemd/system)
# The operators' and integrators' documents; the developers' (development, performance) stay in
# the repository.
set(package_documents install settings backup troubleshooting security key-journal console
    xml-protocol fias json-api encoder-service windows)
list(TRANSFORM package_documents PREPEND ${PROJECT_SOURCE_DIR}/docs/)
list(TRANSFORM package_documents APPEND .md)
install(FILES ${packaging}/copyright ${package_changelog} ${packaging}/README.Debian
    ${package_documents} DESTINATION ${DOORLOCK_DOCDIR})
install(FILES ${packaging}/lintian-overrides DESTINATION share/lintian/overrides
    RENAME ${DOORLOCK_PACKAGE})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${DOORLOCK_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KelvoVantix")
set(CPACK_PACKAGE_CONTACT
    "KelvoVantix door-lock interface maintainers <maintainers@users.noreply.c-seed-8f50aecd.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hotel door-lock interface server for the front-desk PMS")
set(CPACK_PACKAGE_DESCRIPTION [[The interface server QJR7Doorlock answers the key-card requests of a hotel's
front-desk software (issue, read, erase) over TCP and drives the card encoder.
It runs as the systemd service kelvovantix-doorlock on the data folder
/var/lib/kelvovantix-doorlock; doorlock-settings administers it without a
display. With it come the maintenance tool Upkeeper, the encoder demo, a
simulated encoder library and the command-line tools doorlock-client,
encoder-sim and the FIAS PMS simulator fias-pms.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kelvovantix.example/doorlock")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the encoder library beside the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# useradd and usermod in postinst; deb-systemd-helper comes with systemd. Qt's own Chinese
# button texts are loaded at run time, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging}/postinst ${packaging}/prerm ${packaging}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_THREADS 0)
include(CPack)
