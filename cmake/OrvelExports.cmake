# Hidden visibility leaves the standard library's template instances exported (its headers mark them
# default), and a host would bind them across plug-ins. A version script keeps only the named symbols.
function(orvel_export_only target)
    set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports")
    list(JOIN ARGN "; " symbols)
    file(CONFIGURE OUTPUT "${map}" CONTENT "{\n  global: ${symbols};\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()
