# The plug-in (LV2, VST3, Standalone), its shared code, the renderer, the test host and the JUCE-based tests.
find_package(JUCE CONFIG REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/OrvelJucePatches.cmake)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)

set(ORVEL_LV2_URI "https://norvask.example/plugins/orvel")
# Where the help menu sends users when no manual is installed; ends with a slash.
set(ORVEL_MANUALS_URL "https://norvask.example/manuals/" CACHE STRING "Base web address of the user manuals")

juce_add_plugin(Orvel
    PRODUCT_NAME "Orvel"
    COMPANY_NAME "Norvask DSP"
    COMPANY_WEBSITE "https://norvask.example"
    # JUCE writes this as the LV2 maintainer's foaf:mbox IRI and the VST3 factory's e-mail.
    COMPANY_EMAIL "mailto:orvel@norvask.example"
    BUNDLE_ID com.norvask.orvel
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Nrvk
    PLUGIN_CODE Orvl
    FORMATS LV2 VST3 Standalone
    LV2URI ${ORVEL_LV2_URI}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Dynamics EQ
    DESCRIPTION "Two-band bass enhancer and shaper")

file(GLOB ORVEL_ENGINE_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/engine/*.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/*.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/ui/*.cpp
    ${PROJECT_SOURCE_DIR}/toolkit/surface/*.cpp
    ${PROJECT_SOURCE_DIR}/editor/*.cpp
    ${PROJECT_SOURCE_DIR}/editor/gui/*.cpp)
target_sources(Orvel PRIVATE ${ORVEL_ENGINE_SOURCES})
# The oversampler's float arithmetic keeps its rounding on every target: no fused multiply-adds.
set_source_files_properties(${PROJECT_SOURCE_DIR}/engine/HalfbandOversampler.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
target_include_directories(Orvel PUBLIC ${PROJECT_SOURCE_DIR})
# Our code and JUCE inside the shared code stay private to each binary: a host that loads two builds
# must not bind one's symbols to the other's. The wrappers mark their entry points for export.
set_target_properties(Orvel PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
include(${CMAKE_CURRENT_LIST_DIR}/OrvelExports.cmake)
orvel_export_only(Orvel_VST3 GetPluginFactory ModuleEntry ModuleExit)
orvel_export_only(Orvel_LV2 lv2_descriptor lv2ui_descriptor)
# Clang links a sanitizer's runtime into executables only: an instrumented plug-in module finds it in the
# instrumented host that loads it, so the module may not insist on resolving every symbol itself.
if(ORVEL_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    foreach(format Orvel_VST3 Orvel_LV2)
        get_target_property(options ${format} LINK_OPTIONS)
        list(REMOVE_ITEM options "-Wl,--no-undefined")
        set_target_properties(${format} PROPERTIES LINK_OPTIONS "${options}")
    endforeach()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/OrvelBundledLibs.cmake)
get_target_property(ORVEL_PRODUCTS Orvel LIBRARY_OUTPUT_DIRECTORY)
orvel_bundle_highway(Orvel_VST3 "${ORVEL_PRODUCTS}/VST3/Orvel.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux")
orvel_bundle_highway(Orvel_LV2 "${ORVEL_PRODUCTS}/LV2/Orvel.lv2")
orvel_bundle_highway(Orvel_Standalone "${ORVEL_PRODUCTS}/Standalone")

# Embedded typefaces, through JUCE's binary-data generator. juce_add_binary_data rewrites its list of inputs at
# every configure, which reruns the generator on every build after it, and it does not depend on the files it
# embeds; this step writes the list only when it changes and runs when a font changes.
function(orvel_add_font_data target namespace header)
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}/JuceLibraryCode")
    list(LENGTH ARGN count)
    set(outputs)
    foreach(index RANGE 1 ${count})
        list(APPEND outputs "${folder}/BinaryData${index}.cpp")
    endforeach()
    list(APPEND outputs "${folder}/${header}")
    string(REPLACE ";" "\n" lines "${ARGN}")
    file(CONFIGURE OUTPUT "${folder}/input_file_list" CONTENT "${lines}\n" @ONLY)
    add_custom_command(OUTPUT ${outputs}
        COMMAND juce::juceaide binarydata ${namespace} ${header} ${folder} "${folder}/input_file_list"
        DEPENDS "${folder}/input_file_list" ${ARGN}
        COMMENT "Embedding the fonts"
        VERBATIM)
    add_library(${target} STATIC ${outputs})
    target_include_directories(${target} INTERFACE ${folder})
    target_compile_features(${target} PRIVATE cxx_std_17)
endfunction()

file(GLOB ORVEL_FONT_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/fonts/*.ttf)
if(ORVEL_FONT_FILES)
    orvel_add_font_data(NorvaskFonts NorvaskBinary NorvaskFonts.h ${ORVEL_FONT_FILES})
    set_target_properties(NorvaskFonts PROPERTIES POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(Orvel PRIVATE NorvaskFonts)
endif()

set(ORVEL_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_USE_OGGVORBIS=0)

target_compile_definitions(Orvel PUBLIC
    ${ORVEL_JUCE_DEFINITIONS}
    JUCE_MODAL_LOOPS_PERMITTED=0
    JucePlugin_LV2URI="${ORVEL_LV2_URI}"
    ORVEL_MANUALS_URL="${ORVEL_MANUALS_URL}")

# Only the renderer reads and writes FLAC: the shared code compiles JUCE's audio formats without the FLAC
# codec, so the plug-in binaries need no libFLAC, and the renderer compiles the codec on its own
# (tools/render/FlacCodec.cpp). Everything else sees JUCE's default, the codec's class declared.
set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp
                            TARGET_DIRECTORY Orvel PROPERTIES COMPILE_DEFINITIONS JUCE_USE_FLAC=0)

include(${CMAKE_CURRENT_LIST_DIR}/OrvelExpat.cmake)
target_link_libraries(Orvel PRIVATE orvel_expat)

target_link_libraries(Orvel
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_plugin_client
        juce::juce_dsp
        juce::juce_gui_extra
        orvel_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Anything outside the plug-in that runs the processor links the shared code, so JUCE compiles once.
function(orvel_link_shared_code target)
    target_link_libraries(${target} PRIVATE Orvel orvel_dsp
        juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:Orvel,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:Orvel,COMPILE_DEFINITIONS>)
endfunction()

add_subdirectory(tools/render)
add_executable(orvel-bench ${PROJECT_SOURCE_DIR}/tools/bench/ProcessorBench.cpp ${PROJECT_SOURCE_DIR}/tests/SimdBaseline.cpp)
orvel_link_shared_code(orvel-bench)
add_executable(orvel-bench-oversampler ${PROJECT_SOURCE_DIR}/tools/bench/OversamplerBench.cpp)
orvel_link_shared_code(orvel-bench-oversampler)
add_executable(orvel-bench-state ${PROJECT_SOURCE_DIR}/tools/bench/StateBench.cpp)
orvel_link_shared_code(orvel-bench-state)
add_subdirectory(tools/host)
if(ORVEL_BUILD_TESTS)
    add_subdirectory(tests/engine)
    add_subdirectory(tests/sound)
    if(EXISTS ${PROJECT_SOURCE_DIR}/tests/toolkit/CMakeLists.txt)
        add_subdirectory(tests/toolkit)
    endif()
    if(EXISTS ${PROJECT_SOURCE_DIR}/tests/editor/CMakeLists.txt)
        add_subdirectory(tests/editor)
    endif()
    add_subdirectory(tests/hosts)
    add_subdirectory(tests/render)
    add_subdirectory(tests/tools)
endif()

# JUCE's own module sources warn under its recommended flags with GCC 12 (dangling-pointer in ListenerList,
# format-overflow in the bundled lilv). Quiet those files only, so a warning in the build is always ours.
file(GLOB ORVEL_JUCE_MODULE_SOURCES ${JUCE_MODULES_DIR}/*/*.cpp)
list(APPEND ORVEL_JUCE_MODULE_SOURCES ${ORVEL_PATCHED_VST3_SOURCE})
set(ORVEL_TARGETS_BUILDING_JUCE Orvel Orvel_VST3 Orvel_LV2 Orvel_Standalone orvel-testhost)
if(TARGET juce_lv2_helper)
    list(APPEND ORVEL_TARGETS_BUILDING_JUCE juce_lv2_helper)
endif()
set_source_files_properties(${ORVEL_JUCE_MODULE_SOURCES} TARGET_DIRECTORY ${ORVEL_TARGETS_BUILDING_JUCE}
                            PROPERTIES COMPILE_OPTIONS -w)
