# Debian ships Highway only as a shared library, so each plug-in binary carries its own copy of it and
# finds it through $ORIGIN: a bundle copied to a machine without libhwy still loads.

# The real file behind the soname link, copied under the soname, and Highway's licence beside it.
get_target_property(ORVEL_HWY_CONFIGS hwy::hwy IMPORTED_CONFIGURATIONS)
list(GET ORVEL_HWY_CONFIGS 0 ORVEL_HWY_CONFIG)
get_target_property(ORVEL_HWY_SONAME hwy::hwy IMPORTED_SONAME_${ORVEL_HWY_CONFIG})
get_target_property(ORVEL_HWY_FILE hwy::hwy IMPORTED_LOCATION_${ORVEL_HWY_CONFIG})
set(ORVEL_HWY_LICENCE /usr/share/doc/libhwy1/copyright)

# Gives `target` a run path of $ORIGIN and puts libhwy beside its binary in `folder` before it links, so
# JUCE's LV2 manifest step, which loads the freshly linked binary, already finds the bundled copy.
function(orvel_bundle_highway target folder)
    set(outputs "${folder}/${ORVEL_HWY_SONAME}")
    set(commands COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
                 COMMAND ${CMAKE_COMMAND} -E copy "${ORVEL_HWY_FILE}" "${folder}/${ORVEL_HWY_SONAME}")
    if(EXISTS ${ORVEL_HWY_LICENCE})
        list(APPEND outputs "${folder}/${ORVEL_HWY_SONAME}.copyright")
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy "${ORVEL_HWY_LICENCE}" "${folder}/${ORVEL_HWY_SONAME}.copyright")
    endif()
    add_custom_command(OUTPUT ${outputs} ${commands}
        DEPENDS "${ORVEL_HWY_FILE}"
        COMMENT "Bundling ${ORVEL_HWY_SONAME} with ${target}"
        VERBATIM)
    add_custom_target(${target}_libs DEPENDS ${outputs})
    add_dependencies(${target} ${target}_libs)
    set_target_properties(${target} PROPERTIES BUILD_RPATH "\$ORIGIN" INSTALL_RPATH "\$ORIGIN")
endfunction()
