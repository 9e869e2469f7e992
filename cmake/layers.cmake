# dravex_layer(NAME) makes the static library dravex_NAME from src/NAME/. A layer stands on every layer
# declared before it, and the build fails when one of its files includes a layer declared after it.
function(dravex_layer name)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${name}/*.cpp ${name}/*.h)
  get_property(lower GLOBAL PROPERTY DRAVEX_LAYERS)
  set_property(GLOBAL APPEND PROPERTY DRAVEX_LAYERS ${name})

  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.layering)
  set(check ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCES=${CMAKE_CURRENT_SOURCE_DIR} -DLAYER=${name} "-DLOWER=${lower}" -P ${check}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${check}
    COMMENT "Checking the includes of ${name}"
    VERBATIM)

  add_library(dravex_${name} STATIC ${files} ${stamp})
  set_target_properties(dravex_${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(dravex_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  list(TRANSFORM lower PREPEND dravex_)
  target_link_libraries(dravex_${name} PUBLIC ${lower} Threads::Threads)
endfunction()
