# make install PREFIX=... (cmake --install BUILD --prefix PREFIX):
#   PREFIX/bin/kxvedra                          the workbench
#   PREFIX/lib/kxvedra/KxVedraSoundModel.so     the module it drives
#   PREFIX/share/kxvedra/models/                the default base model store
#   PREFIX/share/kxvedra/examples/              the recordings of examples/
# The program finds the module and the store from its own folder, so the
# installed tree can be moved as a whole and refers to neither the source
# tree nor the build.
install(TARGETS kxvedra RUNTIME DESTINATION bin)
install(TARGETS KxVedraSoundModel LIBRARY DESTINATION ${KX_INSTALL_MODULE_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/models/ DESTINATION ${KX_INSTALL_DATA_DIR}/models)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${KX_INSTALL_DATA_DIR}/examples)
