# Run by kova_channel_unit at build time (cmake -P): writes the channel unit from its settings,
# reading the key and CA files then, so that new keys recompile this unit alone and never need
# the build folder configured again. The file is rewritten only when its text changes.
#   -DTEMPLATE=<.cpp.in> -DOUT=<.cpp> -DCHANNEL= -DWEBSITE= -DCOMMUNITY_LINK= -DHEAD_HOST=
#   -DCONTENT_HOST= -DGATE_URL= -DCA_FILE=<PEM or empty> -DRELEASE_KEY_FILE= -DSTATUS_KEY_FILE=
#   -DVERSION= -DLAUNCHER_VERSION=
set(CA_PEM "")
if(CA_FILE)
  file(READ "${CA_FILE}" CA_PEM)
endif()
file(READ "${RELEASE_KEY_FILE}" RELEASE_KEY_PEM)
file(READ "${STATUS_KEY_FILE}" STATUS_KEY_PEM)
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
