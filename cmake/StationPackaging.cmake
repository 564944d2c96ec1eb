# The zip for the person at the Windows PC (CPack ZIP): the station and its README at the top, our
# simulated library and encoder-sim in "simulated/", so that the folder a hotel unpacks beside the
# maker's QJLOCKSDK_R7.dll holds only the maker's library.
install(TARGETS doorlock-station RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/station/README-station.txt DESTINATION . RENAME README.txt)
install(TARGETS QJLOCKSDK_R7 encoder-sim RUNTIME DESTINATION simulated)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME doorlock-station)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME doorlock-station-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
