# Packs the install component "orlclient" with CPack and stages the package as the web interface's
# download. cmake -DCPACK=... -DBUILD_DIR=... -DOUT_DIR=... -DDOWNLOAD=... -P MakeClientDeb.cmake
file(REMOVE_RECURSE ${OUT_DIR}/_CPack_Packages)
file(GLOB old ${OUT_DIR}/orlclient_*.deb)
if(old)
  file(REMOVE ${old})
endif()
# Install destinations are relative to "/" (the client installs below usr/).
execute_process(
  COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT_DIR}
          -D CPACK_COMPONENTS_ALL=orlclient -D CPACK_STRIP_FILES=ON
  WORKING_DIRECTORY ${BUILD_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB debs ${OUT_DIR}/orlclient_*.deb)
list(LENGTH debs n)
if(NOT rc EQUAL 0 OR NOT n EQUAL 1)
  message(FATAL_ERROR "cpack did not make the client package (${rc}):\n${out}")
endif()
get_filename_component(folder ${DOWNLOAD} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(COPY_FILE ${debs} ${DOWNLOAD})
message(STATUS "Client package: ${debs}")
