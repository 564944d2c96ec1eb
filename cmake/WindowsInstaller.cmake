# The MSI of the interface server for Windows, one per width, made by Debian's wixl (msitools):
# the programs to Program Files, the data folder under ProgramData (kept on upgrade and on
# uninstall), the service QJR7Doorlock registered to start with Windows and started, a
# Start-menu entry that opens the console. Built by the target `msi` (./setup.sh windows).
find_program(DOORLOCK_WIXL wixl)
if(NOT DOORLOCK_WIXL)
    return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(msi_arch x64)
    set(msi_program_files ProgramFiles64Folder)
    set(msi_win64 yes)
    # The x86-64 and the 32-bit product are two products: each has its own upgrade code.
    set(msi_upgrade_code 2815DA49-3E51-40C5-929D-F71E4FAFC0D8)
else()
    set(msi_arch x86)
    set(msi_program_files ProgramFilesFolder)
    set(msi_win64 no)
    set(msi_upgrade_code 860B5812-05F4-4A98-B911-B5C07D3B2F5F)
endif()
# wixl takes each file's name relative to the folder it runs in: the source folder.
file(RELATIVE_PATH msi_folder ${PROJECT_SOURCE_DIR} ${DOORLOCK_PROGRAM_FOLDER})
set(msi_packaging packaging/windows)
set(msi_version ${PROJECT_VERSION})

# The console's files, each with an id of its own.
file(GLOB_RECURSE msi_www RELATIVE ${PROJECT_SOURCE_DIR}/http/www ${PROJECT_SOURCE_DIR}/http/www/*)
list(SORT msi_www)
set(msi_www_root "")
set(msi_www_js "")
set(msi_www_refs "")
set(index 0)
foreach(name IN LISTS msi_www)
    math(EXPR index "${index} + 1")
    string(REPLACE "/" "\\" windows_name "${name}")
    set(entry "            <Component Id=\"Www${index}\" Guid=\"*\" Win64=\"${msi_win64}\"><File Id=\"Www${index}\" Source=\"${msi_folder}/www/${name}\" KeyPath=\"yes\"/></Component>\n")
    string(APPEND msi_www_refs "      <ComponentRef Id=\"Www${index}\"/>\n")
    if(name MATCHES "^js/")
        string(APPEND msi_www_js "${entry}")
    elseif(NOT name MATCHES "/")
        string(APPEND msi_www_root "${entry}")
    else()
        message(FATAL_ERROR "The installer knows no folder for www/${name}")
    endif()
endforeach()

set(msi_source ${CMAKE_BINARY_DIR}/QJR7Doorlock.wxs)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/QJR7Doorlock.wxs.in ${msi_source} @ONLY)
set(msi_file ${PROJECT_SOURCE_DIR}/build/windows/QJR7Doorlock-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}.msi)
add_custom_command(OUTPUT ${msi_file}
    COMMAND ${DOORLOCK_WIXL} -a ${msi_arch} -o ${msi_file}.new ${msi_source}
    COMMAND ${CMAKE_COMMAND} -E rename ${msi_file}.new ${msi_file}
    DEPENDS ${msi_source} QJR7Doorlock doorlock-settings doorlock-journal doorlock-client
        QJLOCKSDK_R7 encoder-sim client_mdb doorlock_www
        ${PROJECT_SOURCE_DIR}/packaging/windows/README-windows.txt
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Making the installer ${msi_file}"
    VERBATIM)
add_custom_target(msi DEPENDS ${msi_file})
