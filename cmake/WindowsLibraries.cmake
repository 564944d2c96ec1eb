# The libraries of the Windows build. SQLite, libsodium and pugixml are built by ./setup.sh with
# the MinGW compilers from Debian's source packages into DOORLOCK_WINDOWS_LIBRARIES; the
# header-only ones (asio, Boost, nlohmann/json) are Debian's own headers, used as they are. The
# targets carry the names the Debian build's find modules give them, so that each layer links
# them the same way on both.
set(DOORLOCK_WINDOWS_LIBRARIES "" CACHE PATH
    "Where ./setup.sh windows built the MinGW libraries (include/, lib/)")
if(NOT EXISTS "${DOORLOCK_WINDOWS_LIBRARIES}/lib/libsqlite3.a")
    message(FATAL_ERROR "No Windows libraries in '${DOORLOCK_WINDOWS_LIBRARIES}': "
        "./setup.sh windows builds them from Debian's source packages.")
endif()

function(doorlock_windows_library target file)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        IMPORTED_LOCATION ${DOORLOCK_WINDOWS_LIBRARIES}/lib/${file}
        INTERFACE_INCLUDE_DIRECTORIES ${DOORLOCK_WINDOWS_LIBRARIES}/include)
endfunction()

doorlock_windows_library(SQLite::SQLite3 libsqlite3.a)
doorlock_windows_library(pugixml::pugixml libpugixml.a)
doorlock_windows_library(PkgConfig::SODIUM libsodium.a)
# zlib is Debian's own MinGW build (libz-mingw-w64-dev), linked statically like the others.
add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES
    IMPORTED_LOCATION /usr/${DOORLOCK_MINGW_ARCH}-w64-mingw32/lib/libz.a
    INTERFACE_INCLUDE_DIRECTORIES /usr/${DOORLOCK_MINGW_ARCH}-w64-mingw32/include)
# A static libsodium says so to its header; its random bytes come from advapi32.
set_target_properties(PkgConfig::SODIUM PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1
    INTERFACE_LINK_LIBRARIES advapi32)

# The host's include folder also holds the host's C library headers, so only the header-only
# libraries' own folders are put where the cross compiler looks.
set(header_stage ${CMAKE_BINARY_DIR}/header-only-include)
file(MAKE_DIRECTORY ${header_stage})
foreach(name asio asio.hpp boost nlohmann)
    if(NOT EXISTS /usr/include/${name})
        message(FATAL_ERROR "/usr/include/${name} is missing (Debian's headers: see setup.sh).")
    endif()
    file(CREATE_LINK /usr/include/${name} ${header_stage}/${name} SYMBOLIC)
endforeach()
add_library(asio_headers INTERFACE)
target_include_directories(asio_headers SYSTEM INTERFACE ${header_stage})
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_include_directories(Boost::headers SYSTEM INTERFACE ${header_stage})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_stage})
