# Saved states are read with expat. Its static library goes into every binary that reads them, with its
# symbols kept out of the dynamic tables, so a bundle needs no libexpat on the user's machine and a host's
# own expat never binds to ours, nor ours to it.
if(NOT TARGET orvel_expat)
    find_path(ORVEL_EXPAT_INCLUDE expat.h REQUIRED)
    find_library(ORVEL_EXPAT_STATIC NAMES libexpat.a REQUIRED)
    add_library(orvel_expat INTERFACE)
    target_include_directories(orvel_expat INTERFACE ${ORVEL_EXPAT_INCLUDE})
    target_link_libraries(orvel_expat INTERFACE ${ORVEL_EXPAT_STATIC})
    target_link_options(orvel_expat INTERFACE LINKER:--exclude-libs,libexpat.a)
endif()
