# SQLite with the AES-128 page codec, linked statically into the task store with hidden symbols.
set(DRAVEX_SQLITE3MC_DIR "${PROJECT_SOURCE_DIR}/.deps/sqlite3mc" CACHE PATH
    "Folder that holds the codec's sqlite3.c and sqlite3.h (scripts/fetch_sqlite_codec fills the default)")
if(NOT EXISTS "${DRAVEX_SQLITE3MC_DIR}/sqlite3.c")
  message(FATAL_ERROR "No sqlite3.c in ${DRAVEX_SQLITE3MC_DIR}: run scripts/setup, or point DRAVEX_SQLITE3MC_DIR at a copy")
endif()

add_library(sqlite3mc STATIC "${DRAVEX_SQLITE3MC_DIR}/sqlite3.c")
target_include_directories(sqlite3mc SYSTEM PUBLIC "${DRAVEX_SQLITE3MC_DIR}")
target_compile_definitions(sqlite3mc
  PRIVATE CODEC_TYPE=CODEC_TYPE_AES128 SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DEFAULT_FOREIGN_KEYS=0
          SQLITE_TEMP_STORE=3
  PUBLIC SQLITE_HAS_CODEC)
# Foreign code: its warnings are not ours to fix, and optimising it matters even in sanitised builds.
target_compile_options(sqlite3mc PRIVATE -w -O2)
set_target_properties(sqlite3mc PROPERTIES C_VISIBILITY_PRESET hidden LINKER_LANGUAGE C)
target_link_libraries(sqlite3mc PUBLIC Threads::Threads m)
