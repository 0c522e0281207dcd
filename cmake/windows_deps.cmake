# The libraries of the Windows build, made from the Debian sources that scripts/windows-sources
# puts into .cache/windows, under the target names the Linux build finds on the system.
# /usr/include is never searched: its headers are the Linux ones.
set(win_cache "${CMAKE_SOURCE_DIR}/.cache/windows")
if(NOT EXISTS "${win_cache}/ready")
  message(FATAL_ERROR "Windows sources missing: run scripts/windows-sources (make windows does)")
endif()

enable_language(C)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# SQLite from its amalgamation, with the Linux package's options that change behaviour (full
# sync, URI file names, the limits); its own target, since it takes long to compile.
add_library(tallybarn_sqlite3 STATIC "${win_cache}/sqlite3/sqlite3.c")
target_include_directories(tallybarn_sqlite3 SYSTEM PUBLIC "${win_cache}/sqlite3")
target_compile_definitions(tallybarn_sqlite3
  PUBLIC SQLITE_OMIT_LOAD_EXTENSION
  PRIVATE SQLITE_THREADSAFE=1 SQLITE_USE_URI=1 SQLITE_DEFAULT_SYNCHRONOUS=2
    SQLITE_DEFAULT_WAL_SYNCHRONOUS=2 SQLITE_SECURE_DELETE SQLITE_ENABLE_COLUMN_METADATA
    SQLITE_ENABLE_MATH_FUNCTIONS SQLITE_LIKE_DOESNT_MATCH_BLOBS SQLITE_MAX_SCHEMA_RETRY=25
    SQLITE_MAX_VARIABLE_NUMBER=250000 SQLITE_TEMP_STORE=1)
target_compile_options(tallybarn_sqlite3 PRIVATE -O2 -w)
add_library(SQLite::SQLite3 ALIAS tallybarn_sqlite3)

file(GLOB sqlitecpp_sources "${win_cache}/src/sqlitecpp/src/*.cpp")
add_library(SQLiteCpp STATIC ${sqlitecpp_sources})
target_include_directories(SQLiteCpp SYSTEM PUBLIC "${win_cache}/src/sqlitecpp/include")
target_link_libraries(SQLiteCpp PUBLIC tallybarn_sqlite3)

# Header-only: only its own include folder, copied out of /usr/include alone.
set(json_dir "${CMAKE_BINARY_DIR}/include-json")
file(COPY /usr/include/nlohmann DESTINATION "${json_dir}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${json_dir}")

# libxcrypt is LGPL: the programs load it from libcrypt-2.dll beside them, so a user can put
# a build of their own in its place. The DLL is linked from the cross-built archive and
# exports only the functions of <crypt.h>; it carries its C runtime, as the programs do.
set(crypt_def "${CMAKE_BINARY_DIR}/generated/libcrypt.def")
file(WRITE "${crypt_def}.in" "EXPORTS
crypt
crypt_r
crypt_rn
crypt_ra
crypt_gensalt
crypt_gensalt_rn
crypt_gensalt_ra
crypt_checksalt
crypt_preferred_method
")
configure_file("${crypt_def}.in" "${crypt_def}" COPYONLY)
add_library(crypt SHARED "${crypt_def}")
set_target_properties(crypt PROPERTIES OUTPUT_NAME crypt-2 LINKER_LANGUAGE C
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
target_link_options(crypt PRIVATE -static
  -Wl,--whole-archive "${win_cache}/xcrypt/lib/libcrypt.a" -Wl,--no-whole-archive)
set_property(TARGET crypt APPEND PROPERTY LINK_DEPENDS "${win_cache}/xcrypt/lib/libcrypt.a")
target_include_directories(crypt SYSTEM INTERFACE "${win_cache}/xcrypt/include")

add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE "${win_cache}/src/cpp-httplib")
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

# libpq with OpenSSL's TLS, all static, under the names find_package(PostgreSQL) and
# find_package(OpenSSL) give on Linux: libpq, then the parts of src/common and src/port its DLL
# would carry, OpenSSL, and the Windows libraries they call (sockets, SSPI, the certificate
# store, the registry, the console).
set(pq_lib "${win_cache}/libpq/lib")
set(ssl_lib "${win_cache}/openssl/lib")
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_LOCATION "${ssl_lib}/libcrypto.a"
  INTERFACE_LINK_LIBRARIES "ws2_32;gdi32;crypt32;user32;advapi32")
target_include_directories(OpenSSL::Crypto SYSTEM INTERFACE "${win_cache}/openssl/include")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES IMPORTED_LOCATION "${ssl_lib}/libssl.a"
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
add_library(tallybarn_pgport STATIC IMPORTED)
set_target_properties(tallybarn_pgport PROPERTIES IMPORTED_LOCATION "${pq_lib}/libpgport_shlib.a"
  INTERFACE_LINK_LIBRARIES "ws2_32;advapi32")
add_library(tallybarn_pgcommon STATIC IMPORTED)
set_target_properties(tallybarn_pgcommon PROPERTIES
  IMPORTED_LOCATION "${pq_lib}/libpgcommon_shlib.a"
  INTERFACE_LINK_LIBRARIES "tallybarn_pgport;OpenSSL::Crypto")
add_library(PostgreSQL::PostgreSQL STATIC IMPORTED)
set_target_properties(PostgreSQL::PostgreSQL PROPERTIES IMPORTED_LOCATION "${pq_lib}/libpq.a"
  INTERFACE_LINK_LIBRARIES
    "tallybarn_pgcommon;tallybarn_pgport;OpenSSL::SSL;secur32;ws2_32;shell32;crypt32;advapi32")
target_include_directories(PostgreSQL::PostgreSQL SYSTEM INTERFACE "${win_cache}/libpq/include")

if(TALLYBARN_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
